# Bring a workload and a network policy that already exist into Terraform:
#
#   terraform plan -var workload_id=ID -var network_policy_id=ID
#
# shows what will be imported and where the resource blocks below differ from the objects (a
# different slug replaces them: make the blocks match before you apply). To have Terraform write
# the blocks for you instead, delete the two resource blocks and run the same plan with
# -generate-config-out=generated.tf; Terraform only writes configuration for an import block
# whose resource is not declared. The Import section of the workload's page says what to change
# in the generated workload.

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
