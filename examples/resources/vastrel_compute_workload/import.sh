# A workload is imported by its ID in the provider's stack.
terraform import vastrel_compute_workload.web 3b7e7c52-workload-id
