terraform {
  # terraform test with mock_provider
  required_version = ">= 1.7"
  required_providers {
    vastrel = {
      source  = "vastrel/vastrel"
      version = "1.0.0"
    }
  }
}

# Credentials, stack and API address come from VASTREL_CLIENT_ID, VASTREL_CLIENT_SECRET,
# VASTREL_STACK_ID and VASTREL_BASE_URL.
provider "vastrel" {}
