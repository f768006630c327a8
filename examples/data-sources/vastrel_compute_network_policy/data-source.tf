# A network policy that another configuration manages, found by its ID.
data "vastrel_compute_network_policy" "baseline" {
  id = "3b7e7c52-policy-id"
}

output "baseline_priority" {
  value = data.vastrel_compute_network_policy.baseline.priority
}
