// Server pages that the HTTP request object serves: an ".html" file compiled on a
// database's catalogue and run with the request as its output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/catalog/http_request.h"

namespace qzd {

class Schema;

// Compiles the page (UTF-8 text) on the catalogue. The page runs outside any transaction,
// with `output` as its output ("http_bra" takes the request instead of making its own, so
// the page's text lands in the request's memory stream and "http_get_param" reads the
// request's parameters), under the request's statement limits (0: the defaults). Null with
// the compile error in `error`.
std::unique_ptr<http_page_t> compile_served_page(Schema& schema, std::string_view text, http_request_t& output,
                                                 std::u16string& error);

}  // namespace qzd
