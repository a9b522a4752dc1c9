#pragma once
// A web picture fetched through base's screened fetch and decoded under a memory limit: the one
// path of the move blocks' remote pictures and the registry icons, which differ only in limits.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <expected>
#include <stop_token>

#include "base/screened_fetch.hpp"

namespace kivo::screened_image {

// The body of a 2xx answer for `url` under `options` (their screen, redirects, byte cap and
// time), blocking; otherwise the fetch's refusal or "HTTP <status>".
std::expected<QByteArray, QString> fetchBody(const QUrl& url, const base::http::ScreenedOptions& options,
                                             std::stop_token stop = {});

struct DecodeLimits {
  // The most memory the decoded picture may take, checked against its declared size before any
  // pixel is decoded.
  int maxMegabytes = 64;
  // Above 0: scaled down (keeping its aspect) to at most this many pixels a side.
  int maxSide = 0;
  // Whether the picture's own orientation data is applied.
  bool autoTransform = false;
};

// Decodes a fetched body; fails for data that is no picture, or one larger than the limit.
std::expected<QImage, QString> decode(const QByteArray& data, const DecodeLimits& limits);

}  // namespace kivo::screened_image
