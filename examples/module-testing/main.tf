# A module under test: a web workload in every city of one country. The files under tests/ run it
# with `terraform test`, once against the local emulator and once with a mocked provider.

variable "country_code" {
  description = "The country to run in, as the platform's two-letter code."
  type        = string
  default     = "DE"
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
      name = "http"
      port = 80
    }
    resources {
      requests = {
        cpu    = "1"
        memory = "1Gi"
      }
    }
  }

  target {
    name         = "cities"
    min_replicas = 1
    selector {
      key      = "cityCode"
      operator = "In"
      values   = data.vastrel_locations.country.locations[*].city_code
    }
  }
}

output "cities" {
  value = data.vastrel_locations.country.locations[*].city_code
}

output "addresses" {
  value = vastrel_compute_workload.web.instances[*].ip_address
}
