# A container workload with health probes, a secret environment variable, a private registry and
# autoscaling between two and six replicas per location.
#
# Both secrets are write-only arguments fed from ephemeral variables (TF_VAR_registry_password,
# TF_VAR_api_key): they reach the API but no plan, plan file or state. To rotate one, give the
# new value and raise its *_wo_version.

variable "registry_password" {
  type      = string
  sensitive = true
  ephemeral = true
}

variable "api_key" {
  type      = string
  sensitive = true
  ephemeral = true
}

resource "vastrel_compute_workload" "api" {
  name = "api"
  slug = "api"

  labels = {
    app  = "api"
    tier = "backend"
  }

  network_interface {
    network = "default"
  }

  image_pull_credentials {
    docker_registry {
      server              = "registry.example.com"
      username            = "deploy"
      password_wo         = var.registry_password
      password_wo_version = 1
    }
  }

  container {
    name    = "api"
    image   = "registry.example.com/api:2.4.1"
    command = ["/app/api", "--listen", ":8080"]

    port {
      name     = "http"
      port     = 8080
      protocol = "tcp"
    }

    env {
      key   = "LOG_LEVEL"
      value = "info"
    }

    env {
      key                     = "API_KEY"
      secret_value_wo         = var.api_key
      secret_value_wo_version = 1
    }

    resources {
      requests = {
        cpu    = "2"
        memory = "4Gi"
      }
    }

    readiness_probe {
      http_get {
        path   = "/ready"
        port   = 8080
        scheme = "http"
        http_headers = {
          "X-Probe" = "readiness"
        }
      }
      initial_delay_seconds = 5
      period_seconds        = 10
      success_threshold     = 1
      failure_threshold     = 3
    }

    liveness_probe {
      tcp_socket {
        port = 8080
      }
      success_threshold = 1
      failure_threshold = 5
    }
  }

  target {
    name         = "north-america"
    min_replicas = 2
    max_replicas = 6

    selector {
      key      = "continentCode"
      operator = "In"
      values   = ["NA"]
    }

    scale_settings {
      metrics {
        metric              = "cpu"
        average_utilization = 70
      }
    }
  }
}

output "instances" {
  value = [for i in vastrel_compute_workload.api.instances : i.name]
}
