# A virtual-machine workload booted with cloud-init user data and a claimed volume.

resource "vastrel_compute_workload" "vm" {
  name = "bastion"
  slug = "bastion"

  network_interface {
    network = "default"
  }

  volume_claim {
    name = "data"
    slug = "data"
    resources {
      requests = {
        storage = "20Gi"
      }
    }
  }

  virtual_machine {
    name  = "bastion"
    image = "ubuntu-22.04"

    port {
      name = "ssh"
      port = 22
    }

    resources {
      requests = {
        cpu    = "1"
        memory = "2Gi"
      }
    }

    volume_mount {
      slug       = "data"
      mount_path = "/data"
    }

    user_data = <<-EOT
      #cloud-config
      packages:
        - htop
    EOT
  }

  target {
    name         = "frankfurt"
    min_replicas = 1

    selector {
      key      = "city"
      operator = "In"
      values   = ["Frankfurt"]
    }
  }
}
