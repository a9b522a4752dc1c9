/*
 * Builds the text of content errors from a prefix chosen by the kind and the detail, and makes Io
 * errors from errno values.
 */
#include "core/content/content_error.hpp"

#include "base/fs.hpp"

namespace kivo::content {

ContentError ContentError::io_errno(int err) { return io(base::os_error_text(err)); }

// A detail of "a.txt" under FileNotFound reads "File not found: a.txt". The return after the
// switch gives the bare detail for a kind_ value that matches no case.
std::string ContentError::to_string() const {
  switch (kind_) {
    case ContentErrorKind::FileNotFound: return "File not found: " + detail_;
    case ContentErrorKind::ContentNotFound: return "Content not found: " + detail_;
    case ContentErrorKind::InvalidUrl: return "Invalid URL: " + detail_;
    case ContentErrorKind::FetchFailed: return "Fetch failed: " + detail_;
    case ContentErrorKind::TransformFailed: return "Transform failed: " + detail_;
    case ContentErrorKind::TransformNotAvailable: return "Transform not available: " + detail_;
    case ContentErrorKind::Io: return "IO error: " + detail_;
    case ContentErrorKind::InvalidReference: return "Invalid content reference: " + detail_;
    case ContentErrorKind::InvalidExtension: return "Invalid content extension: " + detail_;
  }
  return detail_;
}

}  // namespace kivo::content
