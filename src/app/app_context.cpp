#include "app/app_context.h"

#include <array>
#include <cstdint>

#include "app/acl_table.h"
#include "platform/folders.h"

namespace quillow {
namespace {

constexpr int kIconSize = 16;

// The application icon, drawn here: a rounded square in the page's accent blue, darker
// towards the bottom, with a white play mark and a small spark above it.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      // Distance outside the rounded corners (radius 3).
      const int cx = x < 3 ? 3 - x : (x > 12 ? x - 12 : 0);
      const int cy = y < 3 ? 3 - y : (y > 12 ? y - 12 : 0);
      const int d2 = cx * cx + cy * cy;
      if (d2 > 10) continue;  // transparent corner
      const std::uint8_t alpha = d2 > 7 ? 128 : 255;
      // Accent #2f81f7 at the top to #1a6ae0 at the bottom.
      p[0] = static_cast<std::uint8_t>(0x2f - (0x2f - 0x1a) * y / 15);
      p[1] = static_cast<std::uint8_t>(0x81 - (0x81 - 0x6a) * y / 15);
      p[2] = static_cast<std::uint8_t>(0xf7 - (0xf7 - 0xe0) * y / 15);
      p[3] = alpha;
      // Play mark: a triangle from (5, 5)-(5, 12) to its tip at (11, 8.5).
      const int dx = x - 5;
      const bool in_play = dx >= 0 && dx <= 6 && 2 * (y - 5) >= dx && 2 * (12 - y) >= dx;
      // Spark: a small plus at (12, 3).
      const bool in_spark = (x == 12 && y >= 2 && y <= 4) || (y == 3 && x >= 11 && x <= 13);
      if (in_play || in_spark) p[0] = p[1] = p[2] = 0xff;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

shell::AppContext app_context() {
  shell::AppContext ctx;
  ctx.identity.product_name = "Quillow视频高清放大";
  ctx.identity.version = "1.0.1";
  ctx.identity.semver = {1, 0, 1, {}, {}};
  ctx.identity.identifier = kAppIdentifier;

  ctx.package = {ctx.identity.product_name, "1.0.1", "Quillow 视频高清放大", "quillow"};

  shell::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Quillow 视频高清放大";
  main.width = 900;
  main.height = 640;
  main.min_width = 760;
  main.min_height = 560;
  ctx.windows.push_back(std::move(main));

  ctx.security.content_security_policy.reset();
  ctx.security.local_files = true;
  ctx.security.local_file_scope.allow = {"**", "**/*"};

  ctx.global_api = true;
  ctx.assets = &frontend_assets();
  ctx.icon = {kIconSize, kIconSize, std::span<const std::uint8_t>(kIcon)};
  ctx.acl = resolved_acl_table();
  return ctx;
}

}  // namespace quillow
