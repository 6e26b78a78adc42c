#include "pkg/export/cluster_export.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cctype>

#include "pkg/export/stream_helpers.h"
#include "pkg/fs/fs.h"
#include "ostapi/models/base.h"
#include "ostapi/models/clusters.h"
#include "ostapi/models/profiles.h"
#include "pkg/utils/ostrel_xqc.h"
#include "pkg/version/version.h"
#include "platform/json/json.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"
#include "platform/yaml/yaml.h"

namespace nerith::export_ {

std::set<std::string>& seenImages() {
  static std::set<std::string> s;
  return s;
}

// ---- gzip ----

struct GzipReader::State {
  io::Reader* src;
  z_stream zs{};
  std::string in = std::string(64 * 1024, '\0');
  bool eof = false;     // source exhausted
  bool done = false;    // gzip stream ended
  bool started = false;
};

GzipReader::GzipReader(io::Reader& src) : s_(std::make_unique<State>()) {
  s_->src = &src;
  inflateInit2(&s_->zs, 16 + MAX_WBITS);
}

GzipReader::~GzipReader() { inflateEnd(&s_->zs); }

Result<std::unique_ptr<GzipReader>> GzipReader::Open(io::Reader& src) {
  std::unique_ptr<GzipReader> r(new GzipReader(src));
  // Read the header now: a stream that is not gzip fails here.
  auto& s = *r->s_;
  gz_header hdr{};
  inflateGetHeader(&s.zs, &hdr);
  while (hdr.done == 0) {
    if (s.zs.avail_in == 0) {
      auto n = src.Read(s.in.data(), s.in.size());
      if (!n) return Fail(n.error());
      if (*n == 0) return Fail(Error::New("unexpected EOF"));
      s.zs.next_in = reinterpret_cast<Bytef*>(s.in.data());
      s.zs.avail_in = static_cast<uInt>(*n);
    }
    unsigned char scratch[1];
    s.zs.next_out = scratch;
    s.zs.avail_out = 0;
    int rc = inflate(&s.zs, Z_BLOCK);
    if (rc == Z_DATA_ERROR) return Fail(Error::New("gzip: invalid header"));
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return Fail(Error::Format("gzip: error {}", rc));
    if (rc == Z_STREAM_END) {
      s.done = true;
      break;
    }
  }
  s.started = true;
  return r;
}

Result<size_t> GzipReader::Read(char* buf, size_t n) {
  auto& s = *s_;
  if (s.done || n == 0) return size_t(0);
  s.zs.next_out = reinterpret_cast<Bytef*>(buf);
  s.zs.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  while (s.zs.avail_out > 0) {
    if (s.zs.avail_in == 0 && !s.eof) {
      auto got = s.src->Read(s.in.data(), s.in.size());
      if (!got) return Fail(got.error());
      if (*got == 0) s.eof = true;
      s.zs.next_in = reinterpret_cast<Bytef*>(s.in.data());
      s.zs.avail_in = static_cast<uInt>(*got);
    }
    size_t before = s.zs.avail_out;
    int rc = inflate(&s.zs, Z_NO_FLUSH);
    size_t produced = before - s.zs.avail_out;
    if (rc == Z_STREAM_END) {
      s.done = true;
      return size_t(std::min<size_t>(n, 1u << 30) - s.zs.avail_out);
    }
    if (rc == Z_BUF_ERROR && s.eof && s.zs.avail_in == 0) {
      if (produced == 0 && s.zs.avail_out == std::min<size_t>(n, 1u << 30))
        return Fail(Error::New("unexpected EOF"));
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(Error::Format("gzip: {}", s.zs.msg ? s.zs.msg : "invalid data"));
    if (produced > 0 && s.zs.avail_in == 0) break;  // hand out what we have
  }
  return size_t(std::min<size_t>(n, 1u << 30) - s.zs.avail_out);
}

// ---- masking ----

namespace {

bool credentialKey(std::string_view key) {
  std::string k;
  for (char c : key)
    if (std::isalnum(static_cast<unsigned char>(c))) k.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view w : {"password", "passwd", "token", "secret", "apikey", "credential", "privatekey", "auth"})
    if (k.find(w) != std::string::npos) return true;
  return false;
}

// The keys of an artifact's and a chart's address, whose password (given
// with a scheme or before the host without one) is masked.
bool addressKey(std::string_view key) { return key == "source" || key == "repo"; }

size_t indentOf(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

}  // namespace

std::string MaskCredentials(std::string_view text) {
  std::string out;
  size_t blockIndent = std::string::npos;  // masking a block scalar deeper than this
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    std::string masked(line);
    size_t ind = indentOf(line);
    if (blockIndent != std::string::npos) {
      if (ind > blockIndent || line.find_first_not_of(' ') == std::string_view::npos) {
        masked = std::string(ind, ' ') + (ind < line.size() ? "********" : "");
        goto next;
      }
      blockIndent = std::string::npos;
    }
    {
      // Every "key: value" or "\"key\": value" pair on the line.
      std::string result;
      size_t i = 0;
      while (i < line.size()) {
        size_t colon = line.find(':', i);
        if (colon == std::string_view::npos) break;
        // The key: the word (or quoted word) right before the colon.
        size_t kend = colon;
        size_t kbeg = kend;
        bool quoted = kbeg > i && line[kbeg - 1] == '"';
        if (quoted) {
          --kend;
          kbeg = line.rfind('"', kend - 1);
          if (kbeg == std::string_view::npos || kbeg < i) { kbeg = kend; }
          else ++kbeg;
        } else {
          while (kbeg > i && (std::isalnum(static_cast<unsigned char>(line[kbeg - 1])) || line[kbeg - 1] == '_' ||
                              line[kbeg - 1] == '-' || line[kbeg - 1] == '.'))
            --kbeg;
        }
        std::string_view key = line.substr(kbeg, kend - kbeg);
        size_t vbeg = colon + 1;
        const bool secret = credentialKey(key), address = !secret && addressKey(key);
        if (!(secret || address) || (vbeg < line.size() && line[vbeg] != ' ' && line[vbeg] != '"' && !quoted)) {
          result.append(line.substr(i, vbeg - i));
          i = vbeg;
          continue;
        }
        while (vbeg < line.size() && line[vbeg] == ' ') ++vbeg;
        result.append(line.substr(i, vbeg - i));
        if (vbeg >= line.size()) {  // nested map or list below: keep
          i = vbeg;
          break;
        }
        char c = line[vbeg];
        if (c == '{' || c == '[') {  // nested value: keep, its members are checked
          i = vbeg;
          continue;
        }
        if (c == '|' || c == '>') {
          result.append("********");
          blockIndent = ind;
          i = line.size();
          break;
        }
        // The value runs to the next comma or brace when quoted JSON, else to
        // the end of the line.
        size_t vend;
        if (c == '"') {
          vend = vbeg + 1;
          while (vend < line.size() && line[vend] != '"') vend += line[vend] == '\\' ? 2 : 1;
          vend = std::min(vend, line.size());
          const std::string_view value = line.substr(vbeg + 1, vend - vbeg - 1);
          vend = std::min(vend + 1, line.size());
          result.append(address ? "\"" + logging::MaskAuthorityPassword(std::string(value)) + "\"" : "\"********\"");
        } else {
          vend = line.find_first_of(",}]", vbeg);
          if (vend == std::string_view::npos) vend = line.size();
          const std::string_view value = line.substr(vbeg, vend - vbeg);
          result.append(address ? logging::MaskAuthorityPassword(std::string(value)) : "********");
        }
        i = vend;
      }
      if (i < line.size()) result.append(line.substr(i));
      masked = std::move(result);
    }
  next:
    out.append(masked);
    if (end == text.size()) break;
    out.push_back('\n');
    pos = end + 1;
  }
  return out;
}

// ---- the cluster record ----

namespace {

const json::Value* get(const json::Value* v, std::string_view key) {
  return v && v->IsObject() ? v->Find(key) : nullptr;
}
std::string str(const json::Value* v) { return v && v->IsString() ? v->Text() : std::string(); }

bool coreLayer(const std::string& layer) {
  return layer == "k8s" || layer == "os" || layer == "cni" || layer == "csi";
}

}  // namespace

Error ClusterExport::readXQCProfile(io::Reader& reader, domain::ContentMetadata& md) {
  auto data = io::ReadAll(reader);
  if (!data) {
    logging::Error(data.error());
    return data.error();
  }
  models::V1TarvoCluster xqc;
  if (auto err = json::Unmarshal(*data, xqc)) {
    logging::Error(err);
    return err;
  }
  domain::Content content;
  std::string k8sImage = utils::GetK8sImageFromOstrelXqc(version::AgentModeVersion(), &xqc);
  if (!k8sImage.empty()) {
    AgentModeK8sImage = k8sImage;
    content.agentModeK8sImage.image = k8sImage;
    Images.push_back({.image = k8sImage, .layer = "core"});
    logging::Debugf("Found agent mode k8s image id as '{}'", k8sImage);
  } else {
    logging::Warnf("Agent mode k8s image not found. {}", version::AgentModeVersion());
  }
  auto& seen = seenImages();
  std::vector<const models::V1PackRef*> packs;
  if (xqc.spec)
    for (const auto& tmpl : xqc.spec->clusterProfileTemplates)
      if (tmpl)
        for (const auto& p : tmpl->packs)
          if (p) packs.push_back(&*p);
  {
    for (const models::V1PackRef* pack : packs) {
      const std::string& values = pack->values;
      std::string packLayer = pack->layer.value_or("");
      std::string packName = pack->name.value_or("");
      bool trace = logging::StandardLogger().Enabled(logging::Level::Trace);
      if (trace) logging::Trace("pack values ", MaskCredentials(values));
      auto converted = yaml::YAMLToJSON(values);
      if (!converted) return converted.error();
      if (trace) logging::Trace("encoded json ", MaskCredentials(*converted));
      domain::PackValuesContent pv;
      if (auto err = json::Unmarshal(*converted, pv)) {
        logging::Error("Failed to unmarshal json", err);
        return err;
      }
      std::string layer = coreLayer(packLayer) ? "core" : "app";
      if (!pv.pack.content.layer.empty()) layer = pv.pack.content.layer;
      if (packLayer == "k8s") md.spec.k8sProvider = packName;
      if (!pv.zorvikPackage.empty()) {
        std::string agent;
        constexpr std::string_view marker = "container://";
        if (auto first = pv.zorvikPackage.find(marker); first != std::string::npos) {
          std::string rest = pv.zorvikPackage.substr(first + marker.size());
          if (auto second = rest.find(marker); second != std::string::npos) rest = rest.substr(0, second + marker.size());
          agent = rest;
        }
        AgentImage = agent;
        Images.push_back({.image = agent, .layer = layer});
        logging::Debugf("Found agent image id as '{}'", agent);
      }
      if (auto it = pv.options.find("system.uri"); it != pv.options.end() && it->second.IsString()) {
        const std::string& uri = it->second.Text();
        if (!uri.empty() && uri != "NA") {
          ProviderImage = uri;
          content.providerImage.image = uri;
          Images.push_back({.image = uri, .layer = layer});
          logging::Debugf("Found provider image id as '{}'", uri);
        }
      }
      for (const auto& img : pv.pack.content.images) {
        if (img.image.empty() || seen.contains(img.image)) continue;
        domain::Images entry{.image = img.image, .layer = layer};
        content.images.push_back(entry);
        if (img.image.find("zorvik") != std::string::npos) content.zorvikImage.image = img.image;
        Images.push_back(entry);
        seen.insert(img.image);
      }
      for (const auto& a : pv.pack.content.artifacts) {
        domain::Artifacts entry{.source = a.source, .path = a.path, .sha = a.sha, .pack = packName};
        content.artifacts.push_back(entry);
        entry.layer = layer;
        Artifacts.push_back(entry);
      }
      for (const auto& c : pv.pack.content.charts) {
        domain::Charts entry{.repo = c.repo, .name = c.name, .version = c.version, .sha = c.sha, .pack = packName};
        content.charts.push_back(entry);
        Charts.push_back(entry);
      }
    }
  }
  md.spec.clusterProfiles.push_back({.name = xqc.metadata ? xqc.metadata->name : std::string(),
                                     .content = std::move(content)});
  return {};
}

// ---- the export archive ----

namespace {

struct ArchiveSource {
  io::Reader* src;
  std::string buf = std::string(64 * 1024, '\0');
  Error err;
};

la_ssize_t readCallback(struct archive*, void* data, const void** out) {
  auto* s = static_cast<ArchiveSource*>(data);
  auto n = s->src->Read(s->buf.data(), s->buf.size());
  if (!n) {
    s->err = n.error();
    return -1;
  }
  *out = s->buf.data();
  return static_cast<la_ssize_t>(*n);
}

std::string extOf(const std::string& base) {
  auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

Error archiveError(struct archive* a, const ArchiveSource& src) {
  if (src.err) return src.err;
  const char* msg = archive_error_string(a);
  return Error::New(msg ? msg : "tar: read error");
}

}  // namespace

Result<ProfileExport> FromProfileReader(io::Reader& tarStream, const std::string& credsFilePath, const std::string& id,
                                        const std::string& dir, domain::ContentMetadata& md) {
  auto exp = std::make_shared<ClusterExport>();
  seenImages().clear();
  if (auto err = fs::FS().MkdirAll(dir, 0750)) {
    logging::Errorf("Failed to create dir {} with error {}", dir, err);
    return Fail(err);
  }
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_none(a.get());
  ArchiveSource src{&tarStream};
  if (archive_read_open(a.get(), &src, nullptr, readCallback, nullptr) != ARCHIVE_OK)
    return Fail(archiveError(a.get(), src));
  std::map<std::string, packMeta> indexes;
  const std::string prefix = id + "/profiles";
  const std::string xqcName = id + "/xqc.json";
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(archiveError(a.get(), src));
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    io::FuncReader body([&](char* b, size_t n) -> Result<size_t> {
      la_ssize_t got = archive_read_data(a.get(), b, n);
      if (got < 0) return Fail(archiveError(a.get(), src));
      return static_cast<size_t>(got);
    });
    if (name.starts_with(prefix)) {
      std::string base = fs::Base(name);
      std::string ext = extOf(base);
      if (ext == ".yaml" || ext == ".yml") {
        logging::Debugf("found manifest {} ", name);
        if (auto err = writeStreamToFile(dir + "/packs/manifests", body, base)) {
          logging::Error(err, "Failed to write manifests");
          return Fail(err);
        }
      } else if (ext == ".gz" || ext == ".tgz") {
        if (auto err = writeStreamToFile(dir + "/packs", body, base)) {
          logging::Error(err, "Failed to write packs into file");
          return Fail(err);
        }
      } else if (base == "packs-metadata.json") {
        auto bytes = io::ReadAll(body);
        if (!bytes) return Fail(bytes.error());
        auto v = json::Parse(*bytes);
        if (!v) return Fail(v.error());
        packMeta meta;
        if (const auto* packs = get(&*v, "packs"); packs && packs->IsObject()) {
          for (const auto& m : packs->Members()) {
            PackLocation loc;
            loc.name = str(get(&m.value, "name"));
            loc.version = str(get(&m.value, "version"));
            meta.packs[m.key] = loc;
          }
        } else if (!v->IsObject() && !v->IsNull()) {
          return Fail(json::TypeError(*v, "", "export.packMeta"));
        }
        indexes[name] = std::move(meta);
      }
    } else if (name == xqcName) {
      if (auto err = exp->readXQCProfile(body, md)) {
        logging::Error(err, "Failed to read Tarvocluster profile");
        return Fail(err);
      }
    }
  }
  // The tar ends before its stream does: reading on to the true end checks a
  // compressed stream's trailer (a cut or damaged export is an error, not a
  // shorter one).
  for (std::string rest(64 * 1024, '\0');;) {
    auto n = tarStream.Read(rest.data(), rest.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
  }
  ProfileExport out{.exp = exp};
  for (const auto& [_, meta] : indexes)
    for (const auto& [__, loc] : meta.packs)
      if (loc.name == "nerith-upgrader") out.upgraderVersion = loc.version;
  if (!credsFilePath.empty()) {
    if (auto err = exp->authenticationHelper.ReadRegistryCredentialsFile(credsFilePath, "")) return Fail(err);
  }
  return out;
}

}  // namespace nerith::export_
