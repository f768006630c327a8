# A workload that another configuration manages, found by its slug.
data "vastrel_compute_workload" "api" {
  slug = "api"
}

output "api_instance_addresses" {
  value = data.vastrel_compute_workload.api.instances[*].ip_address
}
