// The floor of the benchmarks: a plugin that does no work of its own. It offers the provider's
// settings, resource types and data sources with their exact schemas (validation included) on the
// same SDK, but its configure hook reads nothing and its callbacks make no request: create gives
// the object a new ID and keeps the planned value, read and update keep what they are given,
// delete forgets the object, a data source read only sets an ID. What the host spends driving it is
// what any plugin-backed resource costs; the provider's own share is what it takes beyond this.
// Built with the benchmarks only, never installed or released.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "tfsdk/provider.h"
#include "tfsdk/serve.h"
#include "util/format.h"
#include "vastrel/vastrel_provider.h"

namespace {

util::Status Create(tfsdk::ResourceData& d, const tfsdk::Meta&) {
  static std::atomic<long> next{0};
  d.SetId(util::Format("zw-%d-%d", static_cast<long>(::getpid()), ++next));
  return util::Status::Ok();
}

util::Status Keep(tfsdk::ResourceData&, const tfsdk::Meta&) { return util::Status::Ok(); }

util::Status Forget(tfsdk::ResourceData& d, const tfsdk::Meta&) {
  d.SetId("");
  return util::Status::Ok();
}

util::Status Found(tfsdk::ResourceData& d, const tfsdk::Meta&) {
  d.SetId("zw");
  return util::Status::Ok();
}

tfsdk::Provider ZeroWorkProvider() {
  tfsdk::Provider p = vastrel::Provider();
  for (auto& [name, resource] : p.resources) {
    resource.create = Create;
    resource.read = Keep;
    resource.update = Keep;
    resource.delete_ = Forget;
  }
  for (auto& [name, data_source] : p.data_sources) data_source.read = Found;
  p.configure = [](tfsdk::ResourceData&, const tfsdk::HostInfo&) -> util::Result<tfsdk::Meta> {
    return tfsdk::Meta(std::make_shared<int>(0));
  };
  return p;
}

}  // namespace

int main() { return tfsdk::Serve({.provider_factory = ZeroWorkProvider}); }
