# A network policy that another configuration manages, found by its ID.
data "vastrel_compute_network_policy" "baseline" {
  slug = "baseline"
}

resource "vastrel_compute_network_policy" "web" {
  name         = "web"
  slug         = "web"
  priority     = data.vastrel_compute_network_policy.baseline.priority + 1
  policy_types = data.vastrel_compute_network_policy.baseline.policy_types
}
