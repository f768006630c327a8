# A network policy for the instances labelled app=api: HTTPS in from anywhere but a private range,
# DNS out to the resolvers, and ICMP out.

resource "vastrel_compute_network_policy" "api" {
  name         = "api"
  slug         = "api"
  description  = "traffic of the api workload"
  priority     = 100
  policy_types = ["INGRESS", "EGRESS"]

  instance_selector {
    key      = "app"
    operator = "In"
    values   = ["api"]
  }

  ingress {
    action      = "ALLOW"
    description = "https"
    protocol {
      tcp {
        destination_ports = ["443"]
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
    action      = "ALLOW"
    description = "dns"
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

  egress {
    action = "ALLOW"
    protocol {
      icmp {}
    }
    to {
      ip_block {
        cidr = "0.0.0.0/0"
      }
    }
  }
}
