#include "platform/net/http_exchange.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace http_exchange {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    std::size_t received = 0;
    bool capped = false;  // reading stopped on purpose (the cap or the sink)
    curl_off_t sent = 0;
    Clock::time_point lastMove = Clock::now();  // when a byte last moved either way
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t->received += bytes;
    t->lastMove = Clock::now();
    if (t->request->sink) {
        if (!t->request->sink(std::string_view(data, bytes))) {
            t->capped = true;
            return 0;
        }
    } else {
        t->response->body.append(data, bytes);
    }
    if (t->received > t->request->bodyCap) {
        t->capped = true;
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    if (uploaded != t->sent) {  // an upload that moves, however slowly, is not a stall
        t->sent = uploaded;
        t->lastMove = Clock::now();
    }
    return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

// Runs the transfer, ending it when no byte has moved for the time-out (the connect phase
// has curl's own connect time-out of the same length).
CURLcode perform(CURL* c, Transfer& transfer, std::chrono::milliseconds stall) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (int running = 1;;) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        if (transfer.request->cancel && transfer.request->cancel->load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (Clock::now() - transfer.lastMove > stall) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi.get(), c);
    return result;
}

// Adds the certificates of the extra PEM file to the trust curl has already set up.
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    std::FILE* f = std::fopen(file->c_str(), "rb");
    if (!f) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    int added = 0;
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    std::fclose(f);
    return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

int errorNumberOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return kTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return kNameNotResolved;
        case CURLE_COULDNT_CONNECT: return kCannotConnect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return kConnectionReset;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return kCertificateRejected;
        default: return static_cast<int>(code);
    }
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasHeader(const Request& r, std::string_view name) {
    for (const auto& [key, value] : r.headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

std::string urlHost(CURLU* url) {
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
    std::string text = host;
    curl_free(host);
    return text;
}

bool isRouted(const Request& r, const std::string& host) {
    for (const std::string& route : r.connectTo)
        if (route.rfind(host + ":", 0) == 0 || route.rfind(":", 0) == 0) return true;
    return false;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

Response send(const Request& request) {
    Response response;
    initialiseOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        response.error = "bad URL";
        return response;
    }
    const std::string host = urlHost(url.get());
    if (host.empty() || host.size() > 256) {
        response.error = "bad URL";
        return response;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) {
        response.error = "WinHttpOpen failed";
        return response;
    }
    CURL* c = easy.get();
    Transfer transfer{&request, &response};
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!request.extraCaFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.extraCaFile);
    }
    // Loopback and test-routed hosts go direct; every other host follows the proxy variables.
    if (isLoopbackHost(host) || isRouted(request, host) || request.proxyMode == Request::Proxy::None) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else if (request.proxyMode == Request::Proxy::Named) {
        curl_easy_setopt(c, CURLOPT_PROXY, request.proxyName.c_str());
        curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    }
    curl_slist* routes = nullptr;
    for (const std::string& route : request.connectTo) routes = curl_slist_append(routes, route.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> routeList(routes, curl_slist_free_all);
    if (routes) curl_easy_setopt(c, CURLOPT_CONNECT_TO, routes);

    const long timeout = request.timeoutMs > 0 ? request.timeoutMs : 1;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    if (!request.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // curl adds neither a form content type nor "Expect: 100-continue" of its own.
    if (!hasHeader(request, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
        else curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    transfer.lastMove = Clock::now();
    const long stall = request.stallTimeoutMs > 0 ? request.stallTimeoutMs : timeout;
    const CURLcode code = perform(c, transfer, std::chrono::milliseconds(stall));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    if (!request.followRedirects && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        response.redirectUrl = redirect;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.capped)) {
        response.status = static_cast<int>(status);
        return response;
    }
    // A body that stops arriving part-way is what arrived, not a failure; errorNumber says
    // how the reading ended.
    if (transfer.received > 0 && status > 0 && code != CURLE_ABORTED_BY_CALLBACK) {
        response.status = static_cast<int>(status);
        response.errorNumber = errorNumberOf(code);
        return response;
    }
    response.body.clear();
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        response.error = "cancelled";
        response.errorNumber = static_cast<int>(code);
        return response;
    }
    response.errorNumber = errorNumberOf(code);
    response.error = "no response (error " + std::to_string(response.errorNumber) + ")";
    return response;
}

}  // namespace http_exchange
