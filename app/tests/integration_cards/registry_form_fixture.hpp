#pragma once
// The install form of a registry entry whose remote asks for a required secret header and a
// header with choices (as in the registry reference's "Server with Remote and Package Options").
#include "Services/Glue/Core/Registry.h"

namespace entry_card_test {

inline kivo::GlueService::RegistryInstallForm hybridForm(const std::string& defaultRegion) {
  kivo::GlueService::RegistryInstallForm form;
  form.name = "io.example/hybrid";
  form.transport = "http";
  kivo::GlueService::RegistryInstallInput key;
  key.key = "header.X-API-Key";
  key.kind = "header";
  key.name = "X-API-Key";
  key.description = "API key for authentication";
  key.is_required = true;
  key.is_secret = true;
  kivo::GlueService::RegistryInstallInput region;
  region.key = "header.X-Region";
  region.kind = "header";
  region.name = "X-Region";
  region.default_value = defaultRegion;
  region.choices = {"us-east-1", "eu-west-1"};
  form.inputs = {key, region};
  return form;
}

}  // namespace entry_card_test
