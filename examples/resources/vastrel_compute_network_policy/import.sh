# A network policy is imported by its ID in the provider's stack.
terraform import vastrel_compute_network_policy.web 7f1c0e9a-policy-id
