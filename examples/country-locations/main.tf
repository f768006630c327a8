# A workload that runs in every edge location of one country: the locations come from the
# platform's listing, so a location added there is picked up by the next apply.

variable "country_code" {
  description = "The country to run in, as the platform's two-letter code."
  type        = string
  default     = "US"
}

data "vastrel_locations" "country" {
  country_code = var.country_code
}

resource "vastrel_compute_workload" "web" {
  name = "web-${lower(var.country_code)}"
  slug = "web-${lower(var.country_code)}"

  network_interface {
    network = "default"
  }

  container {
    name  = "nginx"
    image = "nginx:1.27"

    port {
      name     = "http"
      port     = 80
      protocol = "tcp"
    }

    resources {
      requests = {
        cpu    = "1"
        memory = "1Gi"
      }
    }
  }

  target {
    name         = lower(var.country_code)
    min_replicas = 1

    selector {
      key      = "cityCode"
      operator = "In"
      values   = data.vastrel_locations.country.locations[*].city_code
    }
  }

  lifecycle {
    precondition {
      condition     = length(data.vastrel_locations.country.locations) > 0
      error_message = "The platform lists no edge location in ${var.country_code}."
    }
  }
}

output "cities" {
  value = data.vastrel_locations.country.locations[*].city
}

output "instances" {
  value = { for i in vastrel_compute_workload.web.instances : i.name => i.ip_address }
}
