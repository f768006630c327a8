terraform {
  required_providers {
    vastrel = {
      source  = "vastrel/vastrel"
      version = "1.0.0"
    }
  }
}

# Each setting may come from the environment instead (VASTREL_CLIENT_ID, VASTREL_CLIENT_SECRET,
# VASTREL_STACK_ID, VASTREL_BASE_URL); keep the client secret there or in a file.
provider "vastrel" {
  stack_id = "my-stack"
}
