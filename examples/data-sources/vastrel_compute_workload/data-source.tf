# A workload that another configuration manages, found by its slug.
data "vastrel_compute_workload" "api" {
  slug = "api"
}

# A worker that joins the API's network and records which workload it serves.
resource "vastrel_compute_workload" "worker" {
  name = "api-worker"
  slug = "api-worker"

  labels = {
    serves = data.vastrel_compute_workload.api.id
  }

  network_interface {
    network = data.vastrel_compute_workload.api.network_interface[0].network
  }

  container {
    name  = "worker"
    image = "registry.example.com/worker:1.0"
    resources {
      requests = {
        cpu    = "1"
        memory = "1Gi"
      }
    }
  }

  target {
    name         = "everywhere"
    min_replicas = 1
    selector {
      key      = "continentCode"
      operator = "In"
      values   = ["EU", "NA"]
    }
  }
}

output "api_instance_addresses" {
  value = data.vastrel_compute_workload.api.instances[*].ip_address
}
