resource "vastrel_compute_network_policy" "web" {
  name         = "allow-web"
  slug         = "allow-web"
  description  = "HTTP and HTTPS from anywhere, DNS out"
  priority     = 100
  policy_types = ["INGRESS", "EGRESS"]

  instance_selector {
    key      = "app"
    operator = "In"
    values   = ["web"]
  }

  ingress {
    action = "ALLOW"
    protocol {
      tcp {
        destination_ports = ["80", "443"]
      }
    }
    from {
      ip_block {
        cidr   = "0.0.0.0/0"
        except = ["10.0.0.0/8"]
      }
    }
  }

  egress {
    action = "ALLOW"
    protocol {
      udp {
        destination_ports = ["53"]
      }
    }
    to {
      ip_block {
        cidr = "10.53.0.0/16"
      }
    }
  }
}
