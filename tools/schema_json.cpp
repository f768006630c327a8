#include <iostream>

#include "tfsdk/provider.h"
#include "vastrel/vastrel_provider.h"

int main() {
  std::cout << tfsdk::DescribeProvider(vastrel::Provider());
  return 0;
}
