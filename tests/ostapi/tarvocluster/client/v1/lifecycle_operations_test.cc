// Cluster lifecycle operations of the cluster client against the local
// platform server: defaults that reach the wire only through the constructors,
// optional values that are left out, bodies (lists, a DELETE with a body),
// header fields of the answers and statuses that are not the declared one.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;

using LifecycleOperations = nerith::testing::ClusterClientTest;

// Three kinds of parameter record are compared by the query they produce: one from a constructor
// function, which carries defaults; a null one, for which the call uses the defaults itself; and
// one made with make_shared, which has none. Comparing the whole raw query also shows that nothing
// else was sent.
TEST_F(LifecycleOperations, DefaultsComeOnlyFromTheConstructors) {
  server_.Always("/v1/tarvoclusters/c", Step{.body = "{}"});
  auto defaults = NewV1TarvoClustersGetParams();
  defaults->UID = "c";
  ASSERT_TRUE(client_->V1TarvoClustersGet(defaults));
  RecordedRequest get = Only("/v1/tarvoclusters/c");
  // Both flags are present though the test set neither. The comparison is exact, so the order of
  // the parameters is part of what is checked.
  EXPECT_EQ(get.raw_query, "includeNonTarvoLabels=false&resolvePackValues=false");
  // The timeout is a default as well, and like the flags it comes from the constructor function.
  EXPECT_EQ(defaults->timeout, std::chrono::seconds(30));

  // The context constructor keeps the defaults and no timeout of its own.
  auto with_ctx = NewV1TarvoClustersGetParamsWithContext(nullptr);
  // Zero here stands against the 30 seconds of the plain constructor, while the two flags below
  // are the same in both.
  EXPECT_EQ(with_ctx->timeout, std::chrono::nanoseconds(0));
  EXPECT_EQ(with_ctx->IncludeNonTarvoLabels, false);
  EXPECT_EQ(with_ctx->ResolvePackValues, false);
  // Going round the constructor function leaves the flags unset, so neither includeNonTarvoLabels
  // nor resolvePackValues may appear in the query.
  auto made = std::make_shared<V1TarvoClustersGetParams>();
  // The space tests the path escaping: the script and Only use the decoded path "c 1", while
  // raw_path holds "c%201" as it was sent.
  made->UID = "c 1";
  made->IncludePackMeta = "";
  made->ProfileType = "";
  made->IncludeTags = "true";
  server_.Always("/v1/tarvoclusters/c 1", Step{.body = "{}"});
  ASSERT_TRUE(client_->V1TarvoClustersGet(made));
  get = Only("/v1/tarvoclusters/c 1");
  EXPECT_EQ(get.raw_path, "/v1/tarvoclusters/c%201");
  EXPECT_EQ(get.raw_query, "includeTags=true") << "empty optional texts and unset booleans are left out";

  server_.Always("/v1/tarvoclusters", Step{.body = R"({"items":[]})"});
  // No record at all still gives limit=50, so a null argument behaves like a record with defaults
  // and not like an empty one.
  auto list = client_->V1TarvoClustersList(nullptr);
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(Only("/v1/tarvoclusters").raw_query, "limit=50");
  auto page = std::make_shared<V1TarvoClustersListParams>();
  // Zero is a set value and is sent. The limit of 50 is not added to a record that the caller
  // supplies, hence offset=0 stands alone.
  page->Offset = 0;
  ASSERT_TRUE(client_->V1TarvoClustersList(page));
  EXPECT_EQ(Only("/v1/tarvoclusters").raw_query, "offset=0");

  // Booleans that default to false are sent as "false"; a record the caller
  // makes sends none.
  server_.Always("/v1/tarvoclusters/c/profiles/packs/manifests", Step{.body = "{}"});
  auto manifests = NewV1TarvoClustersGetProfilesPacksManifestsParams();
  manifests->UID = "c";
  ASSERT_TRUE(client_->V1TarvoClustersGetProfilesPacksManifests(manifests));
  EXPECT_EQ(Only("/v1/tarvoclusters/c/profiles/packs/manifests").raw_query, "resolveMacros=false");
  server_.Always("/v1/tarvoclusters/c/profiles", Step{.status = 204});
  // The constructor's default shows up as a query even though the request has no body; the two are
  // independent of each other.
  auto patch = NewV1TarvoClustersPatchProfilesParams();
  patch->UID = "c";
  ASSERT_TRUE(client_->V1TarvoClustersPatchProfiles(patch));
  RecordedRequest patched = Only("/v1/tarvoclusters/c/profiles");
  EXPECT_EQ(patched.method, "PATCH");
  EXPECT_EQ(patched.raw_query, "resolveNotification=false");
  EXPECT_EQ(patched.body_size, 0u) << "no body set, none sent";
  // Made without the constructor function, the record holds no flag, so the query is empty where
  // the patch above sent resolveNotification=false.
  auto update = std::make_shared<V1TarvoClustersUpdateProfilesParams>();
  update->UID = "c";
  ASSERT_TRUE(client_->V1TarvoClustersUpdateProfiles(update));
  EXPECT_EQ(Only("/v1/tarvoclusters/c/profiles").raw_query, "");

  // Flags without a default are sent only when set, false included.
  server_.ClearScripts();
  server_.Always("/v1/tarvoclusters/c", Step{.status = 204});
  // ForceDelete has no default, so this record sends nothing for it although it does come from the
  // constructor function.
  auto del = NewV1TarvoClustersDeleteParams();
  del->UID = "c";
  ASSERT_TRUE(client_->V1TarvoClustersDelete(del));
  EXPECT_FALSE(Only("/v1/tarvoclusters/c").HasQuery("forceDelete"));
  // The optional now holds false, which differs from being unset: the server is told "false"
  // explicitly.
  del->ForceDelete = false;
  ASSERT_TRUE(client_->V1TarvoClustersDelete(del));
  RecordedRequest deleted = Only("/v1/tarvoclusters/c");
  EXPECT_EQ(deleted.method, "DELETE");
  EXPECT_EQ(deleted.Query("forceDelete"), "false");

  server_.Always("/v1/tarvoclusters/validate/name", Step{.status = 204});
  // With a null record there is no name to send, and the request is still made.
  ASSERT_TRUE(client_->V1TarvoClustersValidateName(nullptr));
  EXPECT_EQ(Only("/v1/tarvoclusters/validate/name").raw_query, "");
  server_.Always("/v1/tarvoclusters/c/packRefs", Step{.status = 204});
  auto refs = NewV1TarvoClustersPacksRefUpdateParams();
  refs->UID = "c";
  // A text that is set but empty is dropped, so notify does not appear even as "notify=".
  refs->Notify = "";
  ASSERT_TRUE(client_->V1TarvoClustersPacksRefUpdate(refs));
  EXPECT_EQ(Only("/v1/tarvoclusters/c/packRefs").raw_query, "");
}

TEST_F(LifecycleOperations, Bodies) {
  // A list that is set goes as a JSON array, also when empty; an unset one
  // sends no body.
  server_.Always("/v1/tarvoclusters/c/status/conditions", Step{.status = 204});
  auto conditions = NewV1TarvoClustersUpdateStatusConditionsParams();
  conditions->UID = "c";
  // Marks the list as present without adding an element. That is what separates "replace with
  // nothing", sent as [], from "no body at all".
  conditions->Body.SetPresent();
  ASSERT_TRUE(client_->V1TarvoClustersUpdateStatusConditions(conditions));
  RecordedRequest sent = Only("/v1/tarvoclusters/c/status/conditions");
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.body, "[]\n");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // Assigning a fresh list takes the presence mark away again, and the request goes back to having
  // no body.
  conditions->Body = {};
  ASSERT_TRUE(client_->V1TarvoClustersUpdateStatusConditions(conditions));
  EXPECT_EQ(Only("/v1/tarvoclusters/c/status/conditions").body_size, 0u);

  server_.Always("/v1/tarvoclusters/c/status/services", Step{.status = 204});
  auto services = NewV1TarvoClustersUpdateStatusServicesParams();
  services->UID = "c";
  // Adding an element is enough to make the list present; SetPresent is needed only for an empty
  // one.
  services->Body.push_back(openapi::Ptr<models::V1LoadBalancerService>::Of({.host = "lb", .name = "svc"}));
  ASSERT_TRUE(client_->V1TarvoClustersUpdateStatusServices(services));
  sent = Only("/v1/tarvoclusters/c/status/services");
  EXPECT_EQ(sent.method, "PUT");
  // The ports list inside the element was not set and is written as null, whereas the outer list
  // is an array because it is present.
  EXPECT_EQ(sent.body, R"([{"host":"lb","name":"svc","ports":null}])" "\n");

  // A DELETE carries its body when one is set.
  server_.Always("/v1/tarvoclusters/c/profiles", Step{.status = 204});
  auto detach = NewV1TarvoClustersDeleteProfilesParams();
  detach->UID = "c";
  // The body is created in place and its list filled in one step; without emplace the DELETE would
  // go out bare.
  detach->Body.emplace().profileUids = {"p1", "p2"};
  ASSERT_TRUE(client_->V1TarvoClustersDeleteProfiles(detach));
  sent = Only("/v1/tarvoclusters/c/profiles");
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.body, R"({"profileUids":["p1","p2"]})" "\n");

  server_.Always("/v1/tarvoclusters/c/profiles/p 1/packs/a/b/manifests", Step{.status = 204});
  auto put = NewV1TarvoClustersProfilesUIDPackManifestsUpdateParams();
  put->UID = "c";
  put->ProfileUID = "p 1";
  // The slash belongs to the pack name and must travel as %2F. Left as it is, it would split the
  // name into two path segments, "a" and "b". The decoded path used for the script cannot show the
  // difference, so raw_path is checked.
  put->PackName = "a/b";
  ASSERT_TRUE(client_->V1TarvoClustersProfilesUIDPackManifestsUpdate(put));
  EXPECT_EQ(Only("/v1/tarvoclusters/c/profiles/p 1/packs/a/b/manifests").raw_path,
            "/v1/tarvoclusters/c/profiles/p%201/packs/a%2Fb/manifests");

  server_.Always("/v1/tarvoclusters/mgmt/upgrade", Step{.status = 204, .headers = {{"AuditUid", "a-9"}}});
  auto mgmt = NewV1TarvoAppMgmtUpgradeParams();
  mgmt->Body.emplace().version = "4.2";
  // This flag goes into the query while the version goes into the body; both are checked on the
  // same request.
  mgmt->ForceUpgrade = true;
  auto upgraded = client_->V1TarvoAppMgmtUpgrade(mgmt);
  ASSERT_TRUE(upgraded) << upgraded.error().Message();
  EXPECT_EQ((*upgraded)->AuditUID, "a-9");
  sent = Only("/v1/tarvoclusters/mgmt/upgrade");
  EXPECT_EQ(sent.body, R"({"profiles":null,"version":"4.2"})" "\n");
  EXPECT_EQ(sent.Query("forceUpgrade"), "true");
}

TEST_F(LifecycleOperations, Answers) {
  // Header fields: read where declared, empty when absent, never where not.
  server_.Script("/v1/tarvoclusters/upgrade/settings",
                 {Step{.status = 204, .headers = {{"AuditUid", "a-1"}}}, Step{.status = 204}});
  auto settings = client_->V1TarvoClustersUpgradeSettings(nullptr);
  ASSERT_TRUE(settings) << settings.error().Message();
  EXPECT_EQ((*settings)->AuditUID, "a-1");
  // The second call gets the second scripted step, which has no AuditUid. The identifier must then
  // be empty and not left over from the first answer.
  settings = client_->V1TarvoClustersUpgradeSettings(nullptr);
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)->AuditUID, "");
  EXPECT_EQ((*settings)->Error(), "[POST /v1/tarvoclusters/upgrade/settings][204] v1TarvoClustersUpgradeSettingsNoContent ");

  // 202 is the declared status of this operation, so it counts as success here, while the table at
  // the end of the test treats 202 as an error for another operation.
  server_.Always("/v1/tarvoclusters/cost/compute", Step{.status = 202});
  auto cost = client_->V1TarvoClustersCostCompute(nullptr);
  ASSERT_TRUE(cost);
  EXPECT_EQ((*cost)->AuditUID, "");

  // The operation ID keeps its capital; the record's text begins in lower case.
  server_.Always("/v1/tarvoclusters/agents/k/notify", Step{.status = 204, .headers = {{"AuditUid", "a-2"}}});
  auto notify = NewV1TarvoClustersAgentsNotifyParams();
  // The key fills the {messageKey} part of the path; the record's text further down still shows
  // the placeholder and not "k".
  notify->MessageKey = "k";
  notify->Body.emplace().notifyAllClusters = true;
  auto notified = client_->V1TarvoClustersAgentsNotify(notify);
  ASSERT_TRUE(notified) << notified.error().Message();
  EXPECT_EQ((*notified)->AuditUID, "a-2");
  EXPECT_EQ((*notified)->Error(), "[POST /v1/tarvoclusters/agents/{messageKey}/notify][204] v1TarvoClustersAgentsNotifyNoContent ");
  EXPECT_EQ(Only("/v1/tarvoclusters/agents/k/notify").body, R"({"clusterUids":null,"notifyAllClusters":true})" "\n");

  // An empty body of a declared answer is an empty payload.
  server_.Always("/v1/tarvoclusters/c/clusterrbac", Step{.body = ""});
  auto rbac = NewV1TarvoClustersClusterRbacParams();
  rbac->UID = "c";
  auto rbacs = client_->V1TarvoClustersClusterRbac(rbac);
  ASSERT_TRUE(rbacs) << rbacs.error().Message();
  // The payload pointer must be set even though nothing was decoded, so a caller can read it
  // without a check of its own; only the list inside is null.
  ASSERT_TRUE((*rbacs)->Payload);
  EXPECT_TRUE((*rbacs)->Payload->items.IsNull());

  server_.Always("/v1/tarvoclusters/internal/projects/p/cleanup/activeResources",
                 Step{.body = R"({"clusters":[{"clusterRef":{"name":"a","uid":"u"},"state":"Running"}]})"});
  auto active = NewV1TarvoClustersProjectActiveResourcesParams();
  active->ProjectUID = "p";
  auto resources = client_->V1TarvoClustersProjectActiveResources(active);
  ASSERT_TRUE(resources) << resources.error().Message();
  // Follows the nested references down to the uid, which shows that the inner objects were decoded
  // and not just the outer list.
  EXPECT_EQ((*resources)->Payload->clusters[0]->clusterRef->uid, "u");
  // The method is DELETE although the call returns a list of clusters, so it cannot be taken for a
  // plain read.
  EXPECT_EQ(Only("/v1/tarvoclusters/internal/projects/p/cleanup/activeResources").method, "DELETE");

  // A status from 200 to 399 that is not the declared one is the runtime's
  // API error with that code; the server has answered, so nothing is sent
  // again.
  const nerith::testing::MismatchCase mismatches[] = {
      {"/v1/tarvoclusters/validate/name", 200, [&] { return client_->V1TarvoClustersValidateName(nullptr).error(); }},
      {"/v1/tarvoclusters/internal/projects/p/cleanup", 204,
       [&] {
         // Every row wraps its call in a lambda, so nothing is sent while the table is built. The
         // lambda returns the error by value, which lets it outlive the temporary result it is
         // taken from.
         auto p = NewV1TarvoClustersProjectResourceCleanUpParams();
         p->ProjectUID = "p";
         return client_->V1TarvoClustersProjectResourceCleanUp(p).error();
       }},
      {"/v1/tarvoclusters/c/status/imported", 202,
       [&] {
         // 202 would be a success for the cost computation above; which status is accepted depends
         // on the operation and not on the range.
         auto p = NewV1TarvoClustersUpdateStatusImportedParams();
         p->UID = "c";
         return client_->V1TarvoClustersUpdateStatusImported(p).error();
       }},
      {"/v1/tarvoclusters/tags", 204, [&] { return client_->V1TarvoClustersTagsGet(nullptr).error(); }},
  };
  // The lambdas use the fixture's client by reference, so the table has to be run inside this
  // test.
  nerith::testing::ExpectMismatches(server_, mismatches);
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
