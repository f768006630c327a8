# Against the emulator (or the platform): every run applies for real, and the test's end destroys
# what the runs made. The provider's settings come from the environment.

run "germany" {
  assert {
    condition     = contains(output.cities, "FRA")
    error_message = "no Frankfurt among ${jsonencode(output.cities)}"
  }
  assert {
    condition     = length(output.addresses) == 1
    error_message = "the target's one replica runs: ${jsonencode(output.addresses)}"
  }
  assert {
    condition     = vastrel_compute_workload.web.target[0].deployment_scope == "cityCode"
    error_message = "the provider fills the default"
  }
}

run "netherlands_plan" {
  command = plan
  variables {
    country_code = "NL"
  }
  assert {
    condition     = vastrel_compute_workload.web.slug == "web-nl"
    error_message = "slug follows the country"
  }
  assert {
    condition     = vastrel_compute_workload.web.container[0].port[0].protocol == "tcp"
    error_message = "the plan holds the default"
  }
}
