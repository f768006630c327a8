# The edge locations of one country, in the order the platform lists them.
data "vastrel_locations" "germany" {
  country_code = "DE"
}

output "german_cities" {
  value = data.vastrel_locations.germany.locations[*].city_code
}
