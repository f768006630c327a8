# The edge locations of one country, in the order the platform lists them.
data "vastrel_locations" "germany" {
  country_code = "DE"
}

resource "vastrel_compute_workload" "web" {
  name = "web"
  slug = "web"

  network_interface {
    network = "default"
  }

  container {
    name  = "nginx"
    image = "nginx:1.27"
    resources {
      requests = {
        cpu    = "1"
        memory = "1Gi"
      }
    }
  }

  target {
    name         = "germany"
    min_replicas = 1

    selector {
      key      = "cityCode"
      operator = "In"
      values   = data.vastrel_locations.germany.locations[*].city_code
    }
  }
}
