/*
 * Collects the parts of one call and turns them into an HTTP request, printing a masked dump on
 * demand. BuildHTTP sets the order: the parameter writer fills the maps through the setters,
 * context entries override them, the body becomes a buffer or a stream, and the authentication
 * writer then sees headers and body. Path and query are put together after that. The body sits in
 * buf_ or stream_body_, and GetBody can move it from the second to the first. A multipart body is
 * fed through a pipe by a thread, which Finish has to end before the record goes away.
 */
#include "ostapi/apiutil/transport/request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostapi/apiutil/transport/mask.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "platform/http/header.h"
#include "platform/http/multipart.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"

namespace nerith::ostapi::transport {

Error EndOfInput() { return Error::New("EOF", std::string(kEndOfInput)); }

Error NewAPIError(std::string_view operation, int code) {
  // The doubled braces print as a literal pair: "getPod" with 404 gives "getPod (status 404): {}".
  return Error::New(fmt::format("{} (status {}): {{}}", operation, code), std::string(kAPIErrorKind), code);
}

namespace {

class HeaderAuthWriter : public ClientAuthInfoWriter {
 public:
  HeaderAuthWriter(std::string n, std::string v) : name_(std::move(n)), value_(std::move(v)) {}
  Error AuthenticateRequest(ClientRequest& req, Formats) override { return req.SetHeaderParam(name_, {value_}); }

 private:
  std::string name_, value_;
};

// Owns the open FILE. Close clears the handle, so a second Close or the destructor does nothing
// more, and a later Read fails instead of using a closed file.
class FilePart : public NamedReader {
 public:
  FilePart(std::string path, FILE* f) : path_(std::move(path)), f_(f) {}
  ~FilePart() override { Close(); }
  std::string Name() const override { return path_; }
  bool IsOsFile() const override { return true; }
  Result<size_t> Read(char* buf, size_t n) override {
    if (!f_) return Fail(Error::Format("read {}: file already closed", path_));
    size_t k = std::fread(buf, 1, n, f_);
    // fread gives 0 both at the end of the file and on failure, and only ferror tells them apart;
    // a plain 0 goes back as the end.
    if (k == 0 && std::ferror(f_)) return Fail(Error::Format("read {}: {}", path_, std::strerror(errno)));
    return k;
  }
  Error Close() override {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    return {};
  }

 private:
  std::string path_;
  FILE* f_;
};

// path.Join: slash-separated, empty elements dropped, "." and ".." resolved.
std::string JoinPaths(const std::string& a, const std::string& b) {
  // For "/v1/" and "../v2//x" the joined text is "/v1//../v2//x": "v1" is pushed, ".." pops it,
  // empty segments are skipped, and the result is "/v2/x". A ".." with nothing left to pop is
  // dropped. A trailing slash is lost, which BuildHTTP makes up for.
  std::string joined = a + "/" + b;
  std::vector<std::string> segs;
  size_t i = 0;
  while (i <= joined.size()) {
    auto j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : segs) out += "/" + s;
  return out.empty() ? "/" : out;
}

std::string ReplaceParams(std::string path, const std::map<std::string, std::string>& params, bool escape) {
  for (const auto& [name, value] : params) {
    std::string key = "{" + name + "}";
    std::string v = escape ? http::PathEscape(value) : value;
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // is not replaced again and the loop ends.
    for (size_t pos = path.find(key); pos != std::string::npos; pos = path.find(key, pos + v.size())) {
      path.replace(pos, key.size(), v);
    }
  }
  return path;
}

// A path value stands as one segment: "/" inside it is escaped, and a value
// that would vanish or climb ("", ".", "..") is refused before anything is sent.
Error CheckPathParams(const std::string& pattern, const std::map<std::string, std::string>& params) {
  for (const auto& [name, value] : params) {
    // A value without a placeholder in the pattern never reaches the path, so it may be empty or
    // dots.
    if (pattern.find("{" + name + "}") == std::string::npos) continue;
    if (value.empty()) {
      return Error::New(fmt::format("path parameter {:?} is empty: a path segment needs a value", name),
                        std::string(kBadPathParam));
    }
    if (value == "." || value == "..") {
      return Error::New(
          fmt::format("path parameter {:?} is {:?}: a path segment cannot be \".\" or \"..\"", name, value),
          std::string(kBadPathParam));
    }
  }
  return {};
}

}  // namespace

std::shared_ptr<ClientAuthInfoWriter> HeaderAuth(std::string name, std::string value) {
  return std::make_shared<HeaderAuthWriter>(std::move(name), std::move(value));
}

std::shared_ptr<NamedReader> OpenFilePart(const std::string& path, Error* err) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // The null result signals the failure; err is optional and is left untouched on success.
    if (err) *err = Error::Format("open {}: {}", path, std::strerror(errno));
    return nullptr;
  }
  return std::make_shared<FilePart>(path, f);
}

// Counts the bytes read from a body stream.
class Request::Counting : public http::Reader {
 public:
  explicit Counting(std::shared_ptr<io::Reader> r) : r_(std::move(r)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto k = r_->Read(buf, n);
    if (k) count += *k;
    return k;
  }
  Error Close() override {
    // The wrapped reader may be a plain io::Reader without a Close, and closing then succeeds with
    // nothing to do.
    if (auto* h = dynamic_cast<http::Reader*>(r_.get())) return h->Close();
    return {};
  }
  uint64_t count = 0;

 private:
  std::shared_ptr<io::Reader> r_;
};

Request::Request(std::string path_pattern, std::string method, ClientRequestWriter* writer)
    : path_pattern_(std::move(path_pattern)), method_(std::move(method)), writer_(writer) {}

Request::~Request() { Finish(); }

void Request::Finish() {
  // The read end is closed before the join, so that a producer still writing into the pipe is not
  // left waiting for a reader while this thread waits for it. Both steps are guarded, so a
  // repeated call finds nothing to join.
  if (pipe_reader_) pipe_reader_->CloseWithError(Error::New("request finished"));
  if (producer_.joinable()) producer_.join();
}

std::string Request::GetBody() {
  if (stream_body_ && !stream_copied_) {
    // A one-time copy, so that an authentication writer can see the body.
    stream_copied_ = true;
    // Reading the stream into buf_ and dropping stream_body_ makes BuildHTTP send the bytes as a
    // buffer instead of a stream. This method can only return text, so a failed read is kept in
    // copy_err_, which BuildHTTP reports once the authentication writer returns.
    auto all = io::ReadAll(*stream_body_);
    stream_body_->Close();
    if (!all) {
      copy_err_ = all.error();
      return {};
    }
    buf_ = std::move(*all);
    stream_body_.reset();
  }
  return buf_;
}

std::string Request::GetPath() const { return ReplaceParams(path_pattern_, path_params_, false); }

Error Request::SetBodyParam(Payload payload) {
  payload_ = std::move(payload);
  return {};
}

Error Request::SetFileParam(const std::string& name, std::vector<std::shared_ptr<NamedReader>> files) {
  for (const auto& f : files) {
    // Only parts that are files of the operating system have a path to check; other streams pass.
    // A failure returns before file_fields_ changes, so the list is set whole or not at all.
    if (!f || !f->IsOsFile()) continue;
    struct stat st;
    if (stat(f->Name().c_str(), &st) != 0) return Error::Format("stat {}: {}", f->Name(), std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return Error::Format("{:?} is a directory, only files are supported", f->Name());
  }
  file_fields_[name] = std::move(files);
  return {};
}

Error Request::SetFormParam(const std::string& name, std::vector<std::string> values) {
  form_fields_[name] = std::move(values);
  return {};
}

Error Request::SetHeaderParam(const std::string& name, std::vector<std::string> values) {
  // The canonical key makes a later write under another spelling replace the first: "x-trace" and
  // "X-Trace" share one entry. The plain "Content-Type" lookups in BuildHTTP count on this.
  header_[http::CanonicalHeaderKey(name)] = std::move(values);
  return {};
}

Error Request::SetPathParam(const std::string& name, std::string value) {
  path_params_[name] = std::move(value);
  return {};
}

Error Request::SetQueryParam(const std::string& name, std::vector<std::string> values) {
  query_[name] = std::move(values);
  return {};
}

Error Request::SetTimeout(std::chrono::nanoseconds timeout) {
  timeout_ = timeout;
  return {};
}

std::set<std::string> Request::SecretPathValues() const {
  std::set<std::string> out;
  for (const auto& [name, value] : path_params_) {
    // Values are escaped as BuildHTTP escapes them for the path, since MaskedPath looks for them
    // as plain substrings. An empty value is left out because that search would find it at every
    // position.
    if (IsSecretName(name) && !value.empty()) out.insert(http::PathEscape(value));
  }
  return out;
}

// True once at least one byte has been read from a body that cannot be produced again; a one-time
// stream that is still untouched gives false.
bool Request::ConsumedStream() const { return one_time_stream_ && counted_ && counted_->count > 0; }

bool IsFormMediaType(std::string_view media_type) {
  std::string lower(media_type);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == kFormMediaType;
}

std::string MangleContentType(const std::string& media_type, const std::string& boundary) {
  if (IsFormMediaType(media_type)) return media_type + "; boundary=" + boundary;
  // Any other media type is replaced, so "application/json" with the boundary "b1" gives
  // "multipart/form-data; boundary=b1".
  return "multipart/form-data; boundary=" + boundary;
}

Result<http::Request> Request::BuildHTTP(const std::string& media_type, const std::string& base_path,
                                         const std::map<std::string, std::shared_ptr<Producer>>& producers,
                                         Formats formats, ClientAuthInfoWriter* auth, http::ContextPtr ctx) {
  // 1. Parameters.
  if (writer_) {
    if (auto err = writer_->WriteToRequest(*this, formats)) return Fail(err);
  }
  // Checked before any pipe or thread exists, so a refused value leaves nothing to undo.
  if (auto err = CheckPathParams(path_pattern_, path_params_)) return Fail(err);
  // 2. The body's form.
  buf_.clear();
  masked_.reset();
  bool has_form = !form_fields_.empty() || !file_fields_.empty();
  // Files always need multipart; form fields alone use it only when the operation's media type
  // asks for it.
  bool multipart = !file_fields_.empty() || media_type == "multipart/form-data";
  bool has_body = !payload_.empty() || has_form;
  http::PipeEnds pipe;
  if (has_body && has_form && multipart) pipe = http::Pipe();

  // 3, 4. The context's custom headers and query values.
  if (ctx) {
    if (const std::any* v = ctx->Value(CustomHeadersKey())) {
      // The pointer form of any_cast gives null on a wrong type instead of throwing, and a wrong
      // type ends the process. These entries come after the parameter writer, so they replace
      // headers and query values of the same name.
      const auto* values = std::any_cast<Values>(v);
      if (!values) logging::Fatal("transport: the CustomHeaders entry of the request context is not a Values map");
      for (const auto& [k, val] : values->HeaderMap) header_[http::CanonicalHeaderKey(k)] = {val};
    }
    if (const std::any* v = ctx->Value(CustomQueryParamsKey())) {
      const auto* values = std::any_cast<QueryValues>(v);
      if (!values) logging::Fatal("transport: the CustomQueryParams entry of the request context is not a text map");
      for (const auto& [k, val] : *values) query_[k] = {val};
    }
  }

  // 5. The body.
  bool content_type_set = false;
  stream_body_.reset();
  one_time_stream_ = false;
  if (has_form && multipart) {
    std::string boundary = http::RandomBoundary();
    header_["Content-Type"] = {MangleContentType(media_type, boundary)};
    content_type_set = true;
    pipe_reader_ = pipe.reader;
    // Fields alone can be written again from form_fields_, but file parts are read to their end
    // and closed by the thread, so only a body with files counts as one-time.
    one_time_stream_ = !file_fields_.empty();
    auto forms = form_fields_;
    auto files = file_fields_;
    // The thread works on its own copies of the field maps and shares just the file readers with
    // this record. Assigning to a thread that is still joinable terminates the program, so Finish
    // has to run before a second multipart build.
    producer_ = std::thread([w = pipe.writer, boundary, forms, files] {
      http::MultipartWriter mw(*w, boundary);
      for (const auto& [name, vals] : forms) {
        for (const auto& v : vals) {
          if (auto err = mw.WriteField(name, v)) {
            w->CloseWithError(err);
            logging::Info(err);
          }
        }
      }
      for (const auto& [name, parts] : files) {
        for (const auto& part : parts) {
          std::string base = part->Name();
          // Only the last path segment is sent as the file name: "/tmp/a.yaml" becomes "a.yaml",
          // and a name without a slash stays whole.
          base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
          auto fw = mw.CreateFormFile(name, base);
          if (!fw) {
            w->CloseWithError(fw.error());
            logging::Info(fw.error());
            continue;
          }
          auto copied = io::Copy(**fw, *part);
          if (!copied) {
            w->CloseWithError(copied.error());
            logging::Info(copied.error());
          }
        }
      }
      for (const auto& [name, parts] : files) {
        for (const auto& part : parts) {
          if (auto err = part->Close()) logging::Infof("Error closing file: {}", err);
        }
      }
      // Closing the multipart writer writes the final boundary, so it has to come before the pipe
      // is closed, which ends the body for the reader.
      if (auto err = mw.Close()) logging::Infof("Error closing multipart writer: {}", err);
      w->Close();
    });
    stream_body_ = pipe.reader;
  } else if (has_form) {
    // Form fields without files are url-encoded, and say so whatever media
    // type the operation lists first.
    header_["Content-Type"] = {IsFormMediaType(media_type) ? media_type : std::string(kFormMediaType)};
    content_type_set = true;
    http::Values form(form_fields_.begin(), form_fields_.end());
    buf_ = http::EncodeValues(form);
  } else if (!payload_.empty()) {
    // A body names its own media type, over any Content-Type set by the parameter writer or the
    // context.
    header_["Content-Type"] = {media_type};
    content_type_set = true;
    if (payload_.stream) {
      // A stream bypasses the producers and can be read only once, unlike a model or text, which
      // is encoded into buf_ and sent with its length.
      stream_body_ = payload_.stream;
      one_time_stream_ = true;
    } else {
      auto it = producers.find(media_type);
      if (it == producers.end()) return Fail(Error::Format("no producer for {:?}", media_type));
      io::StringWriter out;
      if (auto err = it->second->Produce(out, payload_)) return Fail(err);
      buf_ = out.str();
      if (payload_.encode_masked) {
        // A body that cannot be shown masked is not shown at all.
        auto m = payload_.encode_masked();
        masked_ = m ? std::move(*m) : std::string("<body not shown>");
      }
    }
  }

  // 6. A writing method without a body still names its media type.
  std::string upper = method_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The header check keeps a Content-Type that the parameter writer or the context has already
  // set.
  if ((upper == "POST" || upper == "PUT" || upper == "PATCH" || upper == "DELETE") && !has_body &&
      !content_type_set && !header_.count("Content-Type")) {
    header_["Content-Type"] = {media_type};
  }

  // 7. Authentication.
  if (auth) {
    // Comparing with this copy finds each header that authentication added or changed. Their names
    // go into auth_headers_, so the dump masks them even when IsSecretHeader does not know them.
    auto before = header_;
    if (auto err = auth->AuthenticateRequest(*this, formats)) return Fail(err);
    if (copy_err_) return Fail(Error::Format("error retrieving the response body: {}", copy_err_));
    for (const auto& [k, v] : header_) {
      auto it = before.find(k);
      if (it == before.end() || it->second != v) auth_headers_.insert(k);
    }
  }

  // 8. The path.
  bool trailing = !path_pattern_.empty() && path_pattern_ != "/" && path_pattern_.back() == '/';
  // Values go in after the join and already escaped, so JoinPaths never resolves segments inside
  // them.
  std::string path = ReplaceParams(JoinPaths(base_path, path_pattern_), path_params_, true);
  if (trailing && !path.ends_with("/")) path += "/";

  // 9. The HTTP request.
  if (method_.empty() || method_.find_first_of(" \t\r\n") != std::string::npos) {
    return Fail(Error::Format("net/http: invalid method {:?}", method_));
  }
  http::Request req;
  req.method = method_;
  auto u = http::Url::Parse(path);
  if (!u) return Fail(u.error());
  req.url = *u;
  // Encoded this late so that query parameters set by the authentication writer are included.
  req.url.raw_query = http::EncodeValues(http::Values(query_.begin(), query_.end()));
  for (const auto& [k, v] : header_) req.header.SetValues(k, v);
  // This is tested after authentication because GetBody may have moved the stream into buf_ by
  // then. The length of a stream is not known, and -1 says so; DumpRequest shows it as chunked.
  if (stream_body_) {
    counted_ = std::make_shared<Counting>(stream_body_);
    req.body = counted_;
    req.content_length = -1;
  } else if (has_body) {
    req.SetBodyBytes(buf_);
  }
  req.ctx = ctx;

  // 10. The printed dump.
  if (PrintRequestDumps()) {
    const char* skip = std::getenv("SKIP_DUMP_REQUEST");
    // Any non-empty value suppresses the dump, "false" included.
    if (!skip || !*skip) {
      std::set<std::string> secrets(auth_headers_.begin(), auth_headers_.end());
      std::string dump = DumpRequest(req, DumpBody(), secrets, SecretPathValues(), false);
      retry::Print(dump + "\n");
    }
  }
  return req;
}

namespace {
std::once_flag print_once;
bool print_dumps = false;
}  // namespace

bool PrintRequestDumps() {
  // The environment is read on the first call only; after that, just SetPrintRequestDumps changes
  // the answer.
  std::call_once(print_once, [] {
    const char* lr = std::getenv("LOG_REQUEST");
    const char* ll = std::getenv("LOG_LEVEL");
    print_dumps = (lr && std::string_view(lr) == "true") || (ll && std::string_view(ll) == "TRACE");
  });
  return print_dumps;
}

void SetPrintRequestDumps(bool on) {
  // This call uses up the once flag. Without it, the first later PrintRequestDumps would overwrite
  // the chosen setting with the environment's.
  PrintRequestDumps();
  print_dumps = on;
}

std::string MaskedPath(const http::Request& req, const std::set<std::string>& secret_path_values) {
  std::string path = req.url.path.empty() ? "/" : req.url.path;
  for (const auto& v : secret_path_values) {
    // The search resumes behind the mask, so a value that also occurs in the mask, such as "*",
    // cannot keep the loop going for ever.
    for (size_t pos = path.find(v); pos != std::string::npos; pos = path.find(v, pos + kMask.size())) {
      path.replace(pos, v.size(), kMask);
    }
  }
  return path;
}

std::string MaskedTarget(const http::Request& req, const std::set<std::string>& secret_path_values) {
  std::string out = MaskedPath(req, secret_path_values);
  if (!req.url.raw_query.empty()) out += "?" + MaskQuery(req.url.raw_query);
  return out;
}

std::string DumpRequest(const http::Request& req, const std::string* body, const std::set<std::string>& secret_headers,
                        const std::set<std::string>& secret_path_values, bool with_host) {
  std::string out = req.method + " " + MaskedTarget(req, secret_path_values);
  out += " HTTP/1.1\r\n";
  // A host given with user information ("bob:pw@host", an endpoint's
  // scheme stripped) shows its password masked.
  if (with_host) out += "Host: " + logging::MaskAuthorityPassword(req.url.host) + "\r\n";
  for (const auto& [k, vals] : req.header.All()) {
    // A header is masked if the fixed list knows it or the caller names it; BuildHTTP passes the
    // names from auth_headers_. All values of such a header are masked, and each still gets its
    // own line.
    bool secret = IsSecretHeader(k) || secret_headers.count(k);
    for (const auto& v : vals) {
      out += k + ": " + (secret ? std::string(kMask) : k == "Host" ? logging::MaskAuthorityPassword(v) : v) + "\r\n";
    }
  }
  if (req.body && req.content_length < 0) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  std::string ct = req.header.Get("Content-Type");
  // A null body means that its text is not at hand, as with a stream, and leads to the note below
  // if the request has a body. A text that is present but empty prints nothing.
  if (body && !body->empty()) {
    if (IsTextMediaType(ct)) {
      out += MaskBody(*body, ct);
    } else {
      out += fmt::format("[{} bytes of {} not shown]", body->size(), ct);
    }
  } else if (req.body && !body) {
    out += "[streamed body not shown]";
  }
  return out;
}

}  // namespace nerith::ostapi::transport
