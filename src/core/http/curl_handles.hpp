/*
 * Ties each libcurl resource to the function that must free it, so a unique_ptr releases it on
 * every way out of a scope; unique_ptr skips the deleter for a null pointer.
 */
#pragma once
// One deleter per libcurl handle.
#include <curl/curl.h>

#include <memory>

namespace ulmaren_lib::core::http {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
// Frees the whole chain, so only the head of a list may be owned.
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlTextPtr = std::unique_ptr<char, CurlFreeDeleter>;

}  // namespace ulmaren_lib::core::http
