/*
 * Checks which records pass validation and how failures are reported. Validating a record gives a
 * status whose error is a composite: a list of failures that are either single field errors or
 * further composites from nested records. Composite takes the outermost one from a status and
 * Member steps down by index, so a test follows the same path as the validator. Both return
 * references into the status, so the tests keep it in a named local while they look at it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vastrel/internal/models/models.h"

namespace vastrel::models {
namespace {

// The composite failure of `s`, checked to be one; `s` must outlive the result.
const ValidationError& Composite(const util::Status& s) {
  // ASSERT cannot be used in a function that returns a value, so after a failed check the caller
  // gets this empty error instead of a null dereference.
  static const ValidationError none;
  EXPECT_FALSE(s.ok());
  if (s.ok()) return none;
  const ValidationError* v = AsValidationError(s.error());
  EXPECT_NE(v, nullptr) << s.error().message();
  if (v == nullptr) return none;
  EXPECT_EQ(v->code, kCodeCompositeFailure);
  return *v;
}

// The result lives as long as the composite it came from. An index out of range fails the test and
// returns the empty error, so nested calls such as Member(Member(c, 0), 0) stay within bounds.
const ValidationError& Member(const ValidationError& composite, size_t i) {
  static const ValidationError none;
  EXPECT_LT(i, composite.failures.size());
  if (i >= composite.failures.size()) return none;
  const ValidationError* v = AsValidationError(composite.failures[i]);
  EXPECT_NE(v, nullptr);
  return v != nullptr ? *v : none;
}

TEST(Validate, WorkloadStatusEnum) {
  EXPECT_TRUE(Validate(V1Workload{.Status = "BILLING_SUSPENDED"}).ok());
  EXPECT_TRUE(Validate(V1Workload{}).ok()) << "an empty enum is skipped";

  // Enum values are compared with regard to letter case, so "active" is refused although ACTIVE is
  // allowed.
  util::Status s = Validate(V1Workload{.Status = "active"});
  const ValidationError& c = Composite(s);
  ASSERT_EQ(c.failures.size(), 1u);
  EXPECT_EQ(Member(c, 0).code, kCodeEnum);
  EXPECT_EQ(Member(c, 0).name, "status");
  EXPECT_EQ(Member(c, 0).in, "body");
  // The text has a heading line followed by the failure on a line of its own.
  EXPECT_EQ(s.error().message(),
            "validation failure list:\n"
            "status in body should be one of [ACTIVE SUSPENDED BILLING_SUSPENDED INACTIVE]");
}

TEST(Validate, PolicyTypesElementsAreNamedByIndex) {
  V1NetworkPolicySpec spec;
  spec.PolicyTypes = std::vector<std::string>{"RECORD_TYPE_NOT_SPECIFICED"};
  EXPECT_TRUE(Validate(spec).ok());

  // "INGRESS" at index 0 passes and the empty text at index 1 fails, so "bogus" is not reached. An
  // empty element in a list is an error, unlike an empty enum field, which is skipped.
  spec.PolicyTypes = std::vector<std::string>{"INGRESS", "", "bogus"};
  const util::Status c_status = Validate(spec);
  const ValidationError& c = Composite(c_status);
  ASSERT_EQ(c.failures.size(), 1u) << "the first failing element ends the field's check";
  EXPECT_EQ(Member(c, 0).name, "policyTypes.1");
  EXPECT_EQ(Member(c, 0).code, kCodeEnum);
}

TEST(Validate, RuleActions) {
  EXPECT_TRUE(Validate(V1Ingress{}).ok());
  EXPECT_TRUE(Validate(V1Egress{.Action = "BLOCK"}).ok());
  const util::Status c_status = Validate(V1Ingress{.Action = "DENY"});
  const ValidationError& c = Composite(c_status);
  ASSERT_EQ(c.failures.size(), 1u);
  EXPECT_EQ(Member(c, 0).name, "action");

  // A policy reaches its rules through spec and the rule list; the composites nest.
  V1NetworkPolicy policy;
  policy.Spec.emplace();
  // The empty first element is skipped. The bad action lies three composites deep: policy, spec,
  // then rule.
  policy.Spec->Egress =
      std::vector<std::optional<V1Egress>>{std::nullopt, V1Egress{.Action = "DENY"}};
  const util::Status outer_status = Validate(policy);
  const ValidationError& outer = Composite(outer_status);
  ASSERT_EQ(outer.failures.size(), 1u);
  const ValidationError& spec = Member(outer, 0);
  EXPECT_EQ(spec.code, kCodeCompositeFailure);
  EXPECT_EQ(spec.name, "") << "composites pass up unnamed";
  ASSERT_EQ(spec.failures.size(), 1u);
  const ValidationError& rule = Member(spec, 0);
  EXPECT_EQ(rule.code, kCodeCompositeFailure);
  EXPECT_EQ(Member(rule, 0).name, "action");
}

TEST(Validate, InstancePhasesAndInnermostName) {
  Workloadv1Instance instance{.Phase = "COMPLETED"};
  EXPECT_TRUE(Validate(instance).ok());

  instance.ContainerStatuses =
      std::vector<std::optional<V1ContainerStatus>>{V1ContainerStatus{.Phase = "COMPLETED"}};
  const util::Status c_status = Validate(instance);
  const ValidationError& c = Composite(c_status);
  ASSERT_EQ(c.failures.size(), 1u);
  const ValidationError& element = Member(c, 0);
  EXPECT_EQ(element.code, kCodeCompositeFailure);
  // The failure carries the name of the innermost field, without the list or the index that led to
  // it.
  EXPECT_EQ(Member(element, 0).name, "phase");
  EXPECT_EQ(Member(element, 0).code, kCodeEnum);
}

TEST(Validate, FailuresCollectedInFieldOrderThroughMapsAndLists) {
  V1Workload w{.Status = "GONE"};
  w.Spec.emplace();
  // The first claim is valid and the second is not. The container and the target set below are
  // valid too, so they must add no failures of their own.
  w.Spec->VolumeClaimTemplates = std::vector<std::optional<V1VolumeClaim>>{
      V1VolumeClaim{.Phase = "BOUND"}, V1VolumeClaim{.Phase = "LOST"}};
  V1ContainerSpec container;
  container.LivenessProbe = V1Probe{.HTTPGet = V1HTTPGetAction{.Path = "/"}};
  w.Spec->Containers = V1ContainerSpecMapEntry{{"web", container}};
  w.Targets = V1TargetMapEntry{{"t", V1Target{.Spec = V1TargetSpec{}}}};

  util::Status s = Validate(w);
  const ValidationError& c = Composite(s);
  // Two failures at the top: the composite for spec, then status. A failure in spec does not stop
  // the check of later fields.
  ASSERT_EQ(c.failures.size(), 2u);
  EXPECT_EQ(Member(c, 0).code, kCodeCompositeFailure);  // spec
  EXPECT_EQ(Member(c, 1).name, "status");
  // Steps from spec to the bad claim, whose own list holds the phase error.
  const ValidationError& claim = Member(Member(c, 0), 0);
  EXPECT_EQ(Member(claim, 0).name, "phase");
  // The message text reaches into nested composites, so the deepest failure is visible at the top.
  EXPECT_NE(
      s.error().message().find("phase in body should be one of [VOLUME_CLAIM_PHASE_UNSPECIFIED"),
      std::string::npos);
}

TEST(Validate, DateTimesAgainstTheRegistry) {
  V1Metadata m;
  m.CreatedAt = util::TimeFromUnix(0);
  EXPECT_TRUE(Validate(m).ok());

  // A year past 9999 has no valid wire text.
  m.UpdatedAt = util::TimeFromUnix(253402300800);  // 10000-01-01
  // CreatedAt is still valid, so the one failure has to come from UpdatedAt.
  const util::Status c_status = Validate(m);
  const ValidationError& c = Composite(c_status);
  ASSERT_EQ(c.failures.size(), 1u);
  EXPECT_EQ(Member(c, 0).code, kCodeInvalidFormat);
  EXPECT_EQ(Member(c, 0).name, "updatedAt");

  // A registry's own date-time check is used.
  Formats strict;
  // Refuses any text, so a failure for an otherwise valid time proves that this check was used.
  strict.checks["date-time"] = [](std::string_view) { return false; };
  ContainerStatusRunning running{.StartedAt = util::TimeFromUnix(1)};
  const util::Status r_status = Validate(running, &strict);
  const ValidationError& r = Composite(r_status);
  EXPECT_EQ(Member(r, 0).name, "startedAt");
  EXPECT_TRUE(Validate(ContainerStatusRunning{}, &strict).ok()) << "a zero date-time is skipped";
}

TEST(Validate, MapTypesAndEnumTypes) {
  // An absent map fails as required, while a map that is present but empty passes below.
  util::Status absent = ValidateMap(std::optional<V1TargetMapEntry>());
  ASSERT_FALSE(absent.ok());
  const ValidationError* v = AsValidationError(absent.error());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->code, kCodeRequired);
  EXPECT_EQ(v->name, "");
  EXPECT_EQ(v->in, "body");

  EXPECT_TRUE(ValidateMap(std::optional<V1StringMapEntry>(V1StringMapEntry{})).ok());

  // An entry's failure comes back unchanged: the entry's own composite.
  V1ContainerSpecMapEntry containers{{"a", V1ContainerSpec{}}};
  EXPECT_TRUE(ValidateMap(std::optional(containers)).ok());

  EXPECT_TRUE(ValidateV1Action("ALLOW").ok());
  // An enum type checked by itself belongs to no field, so the name is empty and the message
  // starts with a blank.
  util::Status bad = ValidateVirtualMachineStatusPhase("running");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(AsValidationError(bad.error())->name, "");
  EXPECT_EQ(
      bad.error().message(),
      " in body should be one of [UNKNOWN PENDING SCHEDULING STARTING RUNNING STOPPED FAILED]");
}

}  // namespace
}  // namespace vastrel::models
