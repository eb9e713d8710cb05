#include "mendly/catalog_tool/document_signature.h"

#include "mendly/base/json_writer.h"

namespace mendly::catalog_tool {

std::string signature_record(std::string_view document, const base::crypto::Ed25519KeyPair& key,
                             std::string_view key_id, base::WallTime signed_at) {
  // A fixed record: the member order is the format's, not the writer's sorted order.
  base::json::ObjectWriter out;
  out.field("algorithm", "ed25519")
      .field("key_id", key_id)
      .field("catalog_sha256", base::crypto::sha256_hex(document))
      .field("signature", base::crypto::base64_encode(key.sign(document)))
      .field("signed_at", base::format_rfc3339_utc(signed_at));
  std::string text = std::move(out).finish();
  text.push_back('\n');
  return text;
}

}  // namespace mendly::catalog_tool
