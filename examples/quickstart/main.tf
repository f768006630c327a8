# A container workload deployed to two European cities, and a network policy that lets HTTP reach
# it. The provider reads its settings from the environment:
#
#   VASTREL_BASE_URL       e.g. https://127.0.0.1:8443 for the local emulator
#   VASTREL_CLIENT_ID      OAuth2 client ID (or the path of a file holding it)
#   VASTREL_CLIENT_SECRET  OAuth2 client secret (or the path of a file holding it)
#   VASTREL_STACK_ID       the stack to create the resources in
#
# ./scripts/demo sets all four against the local emulator and runs init, apply, plan and destroy.

terraform {
  required_providers {
    vastrel = {
      source  = "vastrel/vastrel"
      version = "1.0.0"
    }
  }
}

provider "vastrel" {}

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
    name    = "nginx"
    image   = "nginx:1.27"
    command = ["nginx", "-g", "daemon off;"]

    port {
      name     = "http"
      port     = 80
      protocol = "TCP"
    }

    env {
      key   = "GREETING"
      value = "hello from the edge"
    }

    readiness_probe {
      success_threshold = 1
      failure_threshold = 3

      tcp_socket {
        port = 80
      }
    }

    resources {
      requests = {
        cpu    = "1"
        memory = "512Mi"
      }
    }
  }

  target {
    name         = "europe"
    min_replicas = 2
    max_replicas = 4

    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["FRA", "AMS"]
    }
  }
}

resource "vastrel_compute_network_policy" "web_ingress" {
  name         = "allow-http-to-web"
  slug         = "allow-http-to-web"
  description  = "HTTP from anywhere to the web instances"
  priority     = 100
  policy_types = ["INGRESS"]

  instance_selector {
    key      = "app"
    operator = "In"
    values   = [vastrel_compute_workload.web.labels["app"]]
  }

  ingress {
    action      = "ALLOW"
    description = "HTTP"

    protocol {
      tcp {
        destination_ports = ["80"]
      }
    }

    from {
      ip_block {
        cidr = "0.0.0.0/0"
      }
    }
  }
}

output "workload_id" {
  value = vastrel_compute_workload.web.id
}
