// The catalogue request: one GET per call on a fresh client, the body read whole.
#include <string>

#include "models/catalogue.h"
#include "models/http_client.h"

namespace quillow {
namespace {

// No catalogue comes near this; a server that sends more is not sending a catalogue, and the
// reply is held in memory whole.
constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

class BodyCollector final : public HttpSink {
 public:
  std::string body;
  bool too_large = false;

  bool on_status(long) override { return true; }  // the status is not examined
  bool on_data(std::string_view chunk) override {
    if (body.size() + chunk.size() > kMaxCatalogueBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  }
};

}  // namespace

std::string manifest_url(std::string_view api_base) {
  std::string url(api_base);
  url += "/models.php";
  return url;
}

Result<std::vector<ModelInfo>> fetch_manifest(const AppHandle& app) {
  const std::string url = manifest_url(app.api_base());
  auto client = HttpClient::create();
  if (!client) return fail("获取模型清单失败: " + client.error());

  BodyCollector collector;
  const HttpOutcome outcome = client->get(url, std::chrono::milliseconds(0), collector);
  switch (outcome) {
    case HttpOutcome::complete: break;
    case HttpOutcome::stopped: return fail("清单解析失败: " + http_error_text(HttpFailure::decode));
    case HttpOutcome::body_failed: return fail("清单解析失败: " + HttpClient::describe(outcome, url));
    default: return fail("获取模型清单失败: " + HttpClient::describe(outcome, url));
  }

  auto manifest = parse_manifest(collector.body);
  if (!manifest) return fail("清单解析失败: " + http_error_text(HttpFailure::decode));
  if (!manifest->ok) return fail("服务器返回模型清单错误");
  return std::move(manifest->models);
}

}  // namespace quillow
