# No API at all: the provider's answers are made up. Data sources return what mock_data gives
# (filters are not applied), and attributes with a default hold made-up values unless
# mock_resource gives them.

mock_provider "vastrel" {
  mock_data "vastrel_locations" {
    defaults = {
      locations = [{ city_code = "FRA" }, { city_code = "BER" }]
    }
  }
  mock_resource "vastrel_compute_workload" {
    defaults = {
      id     = "mock-workload"
      target = { deployment_scope = "cityCode" }
    }
  }
}

run "wiring" {
  assert {
    condition     = output.cities == tolist(["FRA", "BER"])
    error_message = "cities: ${jsonencode(output.cities)}"
  }
  assert {
    condition     = vastrel_compute_workload.web.target[0].selector[0].values == tolist(["FRA", "BER"])
    error_message = "the selector takes the listed cities"
  }
  assert {
    condition     = vastrel_compute_workload.web.target[0].deployment_scope == "cityCode"
    error_message = "given by mock_resource"
  }
  assert {
    condition     = length(output.addresses) == 0
    error_message = "a mocked workload has no instances"
  }
}
