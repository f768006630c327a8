# Bring a workload and a network policy that already exist into Terraform. Run `terraform plan` to
# see what will be imported; with -generate-config-out=generated.tf, Terraform writes the
# configuration for you.

variable "workload_id" {
  type = string
}

variable "network_policy_id" {
  type = string
}

import {
  to = vastrel_compute_workload.imported
  id = var.workload_id
}

import {
  to = vastrel_compute_network_policy.imported
  id = var.network_policy_id
}

resource "vastrel_compute_workload" "imported" {
  name = "imported"
  slug = "imported"

  network_interface {
    network = "default"
  }

  container {
    name  = "app"
    image = "nginx:1.27"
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

resource "vastrel_compute_network_policy" "imported" {
  name         = "imported"
  slug         = "imported"
  priority     = 10
  policy_types = ["INGRESS"]
}
