resource "vastrel_compute_workload" "web" {
  name = "web"
  slug = "web"

  labels = {
    app = "web"
  }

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

    env {
      key   = "MODE"
      value = "production"
    }

    resources {
      requests = {
        cpu    = "1"
        memory = "2Gi"
      }
    }

    readiness_probe {
      http_get {
        path = "/healthz"
        port = 80
      }
      success_threshold = 1
      failure_threshold = 3
    }
  }

  target {
    name         = "europe"
    min_replicas = 2
    max_replicas = 4

    selector {
      key      = "continentCode"
      operator = "In"
      values   = ["EU"]
    }

    scale_settings {
      metrics {
        metric              = "cpu"
        average_utilization = 75
      }
    }
  }
}
