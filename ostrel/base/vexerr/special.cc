// The constructors whose rows in kinds.table carry behaviour of their own.
#include <fmt/format.h>

#include "ostrel/base/vexerr/build.h"
#include "ostrel/base/vexerr/functions.h"
#include "ostrel/base/vexerr/kinds.h"
#include "ostrel/base/vexerr/localize.h"
#include "platform/text/format.h"

namespace ostrel::base::vexerr {

namespace {

constexpr std::string_view kResourceNotFound = "ResourceNotFound";
// Shared by the two constructors below that choose their own message ID, so code, response type
// and component stay the same whichever text is shown.
constexpr detail::KindSpec kNotFoundSpec{kResourceNotFound, ResponseNotFound, ComponentRepository, false, false, ""};

// The four cloud image kinds that keep their cause in the data as well.
ErrorPtr WithCauseInData(std::string_view code, bool append, std::string_view image_name, const AnyError& err) {
  const detail::KindSpec spec{code, "", ComponentService, false, append, ""};
  DataMap data;
  data.emplace("imageName", detail::Text(image_name));
  // The key is present even without a cause, and then holds null. The error is also passed to
  // Make, which keeps it as the record's cause.
  data.emplace("causeMessage", detail::ErrorValue(err));
  return detail::Make(spec, std::move(data), err);
}

}  // namespace

ErrorPtr GcpComputeServiceGetFailure(std::string_view imageName_, const AnyError& err) {
  return WithCauseInData("GcpComputeServiceGetFailure", true, imageName_, err);
}

ErrorPtr GcpProjectsGetFailure(std::string_view imageName_, const AnyError& err) {
  return WithCauseInData("GcpProjectsGetFailure", true, imageName_, err);
}

ErrorPtr GcpNoProjectsFound(std::string_view imageName_, const AnyError& err) {
  // Unlike its three siblings, this kind does not append the cause to its message; the cause is
  // still kept in the record and its data.
  return WithCauseInData("GcpNoProjectsFound", false, imageName_, err);
}

ErrorPtr GcpImageGetFailure(std::string_view imageName_, const AnyError& err) {
  return WithCauseInData("GcpImageGetFailure", true, imageName_, err);
}

ErrorPtr ResourceNotFoundWithScope(std::string_view kind_, std::string_view identifier_, bool isSystem_,
                                   std::string_view project_, const AnyError& err) {
  DataMap data;
  data.emplace("kind", detail::KindName(kind_));
  data.emplace("identifier", detail::Text(identifier_));
  data.emplace("isSystem", Value(isSystem_));
  data.emplace("project", detail::Text(project_));
  // Only the message text depends on the scope; the code stays ResourceNotFound. The system flag
  // wins: isSystem_ with project "p1" picks ResourceNotFoundInSystem, and the project counts only
  // when the flag is false.
  std::string_view id = isSystem_ ? "ResourceNotFoundInSystem"
                        : !project_.empty() ? "ResourceNotFoundInProject"
                                            : kResourceNotFound;
  return detail::Apply(kNotFoundSpec, detail::Build(kResourceNotFound, id, std::move(data), {err}, ""));
}

ErrorPtr ResourceNotFoundWithFilter(const DataMap& filter, std::string_view resType_, const AnyError& err) {
  std::string params;
  // Every entry adds "key : value " with a trailing blank, in the map's own order, so an empty
  // filter leaves params empty.
  for (const auto& [k, v] : filter) params += fmt::format("{} : {} ", k, nerith::text::ToText(v));
  DataMap data;
  data.emplace("params", Value(std::move(params)));
  data.emplace("resType", detail::Text(resType_));
  return detail::Apply(kNotFoundSpec,
                       detail::Build(kResourceNotFound, "ResourceNotFoundWithFilter", std::move(data), {err}, ""));
}

ErrorPtr ResourceCreationFailed(std::string_view resType_, std::string_view name_, const AnyError& err) {
  // The cause joins the message only if it is a record of the service or validate component. A
  // plain or absent error gives false. As this depends on err, the spec is built per call.
  const detail::KindSpec spec{"ResourceCreationFailed", "", ComponentService, false, IsServiceError(err), ""};
  DataMap data;
  data.emplace("resType", detail::Text(resType_));
  data.emplace("name", detail::Text(name_));
  return detail::Make(spec, std::move(data), err);
}

ErrorPtr DbUnmarshal(std::string_view value_, const std::vector<AnyError>& errs) {
  static constexpr detail::KindSpec spec{"DbUnmarshal", "", "", false, false, ""};
  DataMap data;
  data.emplace("value", detail::Text(value_));
  // The errors become one plain cause, even when there are none.
  return detail::Make(spec, std::move(data), AnyError(nerith::Error::New(mergeCauses(errs))));
}

ErrorPtr UserGetFailure(std::string_view identifier_, const AnyError& err) {
  // The test is on the response type, not the code, so a cause of any kind marked not found is
  // reported as a missing user, with the original error as cause. Plain and absent errors have no
  // record and fall through to UserGetFailure.
  if (const auto* r = AsRecord(err); r && r->ResponseErrType() == ResponseNotFound)
    return ResourceNotFound(detail::ByID("user"), identifier_, err);
  static constexpr detail::KindSpec spec{"UserGetFailure", "", "", false, false, ""};
  DataMap data;
  data.emplace("identifier", detail::Text(identifier_));
  return detail::Make(spec, std::move(data), err);
}

}  // namespace ostrel::base::vexerr
