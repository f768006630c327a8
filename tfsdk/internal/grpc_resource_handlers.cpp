/*
 * Answers the per-resource calls of the protocol: validate, upgrade, read, plan, apply and import.
 * Each handler passes a lambda to OnResource, which supplies the resource type, a codec and a
 * diagnostics list; the lambda decodes the request, calls the matching tfsdk function and fills
 * the response. Read, apply and import need the provider's meta from ConfiguredMeta, whereas
 * validate, upgrade and plan do without it. Read, plan and apply copy the private data into the
 * response before the lambda runs, so an early return leaves it set.
 */
#include "tfsdk/internal/grpc_handler_support.h"

namespace tfsdk {

using grpc_internal::Codec;

grpc::Status ProviderServer::ValidateResourceTypeConfig(
    grpc::ServerContext*, const tfplugin5::ValidateResourceTypeConfig::Request* req,
    tfplugin5::ValidateResourceTypeConfig::Response* resp) {
  return OnResource("ValidateResourceTypeConfig", *req, resp,
                    [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
                      Value config;
                      if (!codec.Decode(req->config(), "config", &config)) return;
                      // An unset protobuf bool reads as false, so a host that does not send this
                      // capability counts as not accepting write-only attributes.
                      ClientCapabilities caps;
                      caps.write_only_attributes_allowed =
                          req->client_capabilities().write_only_attributes_allowed();
                      ValidateResourceConfig(rt, config, diags, caps);
                    });
}

grpc::Status ProviderServer::UpgradeResourceState(
    grpc::ServerContext*, const tfplugin5::UpgradeResourceState::Request* req,
    tfplugin5::UpgradeResourceState::Response* resp) {
  return OnResource(
      "UpgradeResourceState", *req, resp,
      [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
        // The flat format is refused only when there is no JSON beside it; if both are present,
        // the JSON is used.
        if (req->raw_state().json().empty() && !req->raw_state().flatmap().empty()) {
          diags->push_back(ErrorDiagnostic(
              "Unsupported state format",
              "The stored state is in the flat format of very old Terraform versions, which this "
              "provider cannot read."));
          return;
        }
        auto stored = DecodeRawState(req->raw_state(), *rt.type);
        if (!stored.ok()) {
          diags->push_back(ErrorDiagnostic("Invalid stored state",
                                           util::Format("cannot decode the stored state of %s: %v",
                                                        req->type_name(), stored.error())));
          return;
        }
        // The tfsdk:: prefix is needed: inside this member function the bare name would find the
        // handler itself. The same holds for the read, plan, apply and import calls below.
        Value upgraded = tfsdk::UpgradeResourceState(rt, *stored, diags);
        if (HasError(*diags)) return;
        codec.Encode(upgraded, "upgraded_state", resp->mutable_upgraded_state());
      });
}

grpc::Status ProviderServer::ReadResource(grpc::ServerContext*,
                                          const tfplugin5::ReadResource::Request* req,
                                          tfplugin5::ReadResource::Response* resp) {
  // The host replaces the stored private data with what we return.
  resp->set_private_(req->private_());
  return OnResource("ReadResource", *req, resp,
                    [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
                      Value current;
                      if (!codec.Decode(req->current_state(), "current_state", &current)) return;
                      Value new_state;
                      // A null state has nothing to refresh, so neither the provider nor its
                      // configuration is needed and a null new state goes back.
                      if (!current.is_null()) {
                        Meta meta;
                        std::vector<std::string> unknown;
                        // Passing `unknown` lets a read go on while provider settings are still
                        // unknown; ReadWithoutConfiguration then answers from the current state in
                        // place of the provider. Apply and import pass no such list.
                        if (!ConfiguredMeta(&meta, diags, &unknown)) return;
                        new_state =
                            unknown.empty()
                                ? tfsdk::ReadResource(rt, meta, current, diags, CallSecrets(meta))
                                : ReadWithoutConfiguration(current, unknown, diags);
                      }
                      // No error check comes before this, unlike in the plan handler: the state
                      // that the read returned is sent along with its diagnostics.
                      codec.Encode(new_state, "new_state", resp->mutable_new_state());
                    });
}

grpc::Status ProviderServer::PlanResourceChange(grpc::ServerContext*,
                                                const tfplugin5::PlanResourceChange::Request* req,
                                                tfplugin5::PlanResourceChange::Response* resp) {
  resp->set_planned_private(req->prior_private());
  resp->set_legacy_type_system(kLegacyTypeSystem);
  return OnResource(
      "PlanResourceChange", *req, resp,
      [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
        Value prior, proposed, config;
        // The conditions short-circuit, so decoding stops at the first value that fails and the
        // later ones are not looked at.
        if (!codec.Decode(req->prior_state(), "prior_state", &prior) ||
            !codec.Decode(req->proposed_new_state(), "proposed_new_state", &proposed) ||
            !codec.Decode(req->config(), "config", &config)) {
          return;
        }
        PlanResult plan = tfsdk::PlanResourceChange(rt, prior, proposed, config, diags);
        // After an error neither a planned state nor replacement paths are sent, so the host does
        // not get half a plan.
        if (HasError(*diags)) return;
        codec.Encode(plan.planned_state, "planned_state", resp->mutable_planned_state());
        for (const AttributePath& p : plan.requires_replace) {
          *resp->add_requires_replace() = ToProtoPath(p);
        }
      });
}

grpc::Status ProviderServer::ApplyResourceChange(grpc::ServerContext*,
                                                 const tfplugin5::ApplyResourceChange::Request* req,
                                                 tfplugin5::ApplyResourceChange::Response* resp) {
  resp->set_private_(req->planned_private());
  resp->set_legacy_type_system(kLegacyTypeSystem);
  return OnResource("ApplyResourceChange", *req, resp,
                    [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
                      Value prior, planned, config;
                      if (!codec.Decode(req->prior_state(), "prior_state", &prior) ||
                          !codec.Decode(req->planned_state(), "planned_state", &planned) ||
                          !codec.Decode(req->config(), "config", &config)) {
                        // Keep what is stored: a failed decode must not drop the object from state.
                        *resp->mutable_new_state() = req->prior_state();
                        return;
                      }
                      Meta meta;
                      // Nothing has been changed at this point, so the prior state goes back
                      // exactly as it came, without another round of decoding and encoding.
                      if (!ConfiguredMeta(&meta, diags)) {
                        *resp->mutable_new_state() = req->prior_state();
                        return;
                      }
                      Value new_state = tfsdk::ApplyResourceChange(rt, meta, prior, planned, config,
                                                                   diags, CallSecrets(meta));
                      // Encoded even if the apply added errors: an operation that failed half-way
                      // may have changed the real object, and the returned state is what tells the
                      // host about it.
                      codec.Encode(new_state, "new_state", resp->mutable_new_state());
                    });
}

grpc::Status ProviderServer::ImportResourceState(grpc::ServerContext*,
                                                 const tfplugin5::ImportResourceState::Request* req,
                                                 tfplugin5::ImportResourceState::Response* resp) {
  return OnResource(
      "ImportResourceState", *req, resp,
      [&](const ResourceType& rt, const Codec&, Diagnostics* diags) {
        Meta meta;
        if (!ConfiguredMeta(&meta, diags)) return;
        std::vector<ImportedResource> imported = tfsdk::ImportResourceState(
            rt, req->type_name(), meta, req->id(), diags, CallSecrets(meta));
        if (HasError(*diags)) return;
        for (const ImportedResource& ir : imported) {
          // One import can yield objects of several types, so each is looked up by its own name
          // and encoded with its own type instead of that of `rt`.
          const ResourceType* irt = resources_.Find(ir.type_name, diags);
          if (irt == nullptr) return;
          auto* out = resp->add_imported_resources();
          out->set_type_name(ir.type_name);
          Codec(*irt->type, diags).Encode(ir.state, "imported state", out->mutable_state());
        }
      });
}

}  // namespace tfsdk
