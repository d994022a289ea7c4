/*
 * Runs one HTTP or HTTPS request through curl's multi interface, either to the end in one call or
 * as a stream read in pieces. An Exchange owns a copy of the request, the response and the curl
 * handles: begin() sets them up, step() is called until it returns false, and finish() turns
 * curl's result into the response. The callbacks share a Transfer with it, where they count body
 * bytes, note when data last moved and flag the end of the headers. A stream adds a pending buffer
 * that pauses the transfer when full, and read() resumes it once empty.
 */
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

// Passed to the curl callbacks as their user pointer and owned by the Exchange. A non-null
// `pending` selects streaming; otherwise the body goes to the request's sink or, without one, to
// response->body.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    CURL* easy = nullptr;
    std::size_t received = 0;
    bool capped = false;  // reading stopped on purpose (the cap or the sink)
    curl_off_t sent = 0;
    Clock::time_point lastMove = Clock::now();  // when a byte last moved either way
    // Streaming: the body waits here for the reader, and the transfer pauses while it is full.
    std::string* pending = nullptr;
    bool paused = false;
    bool headersIn = false;  // the final response's headers have arrived
};

// Both the fill level at which a stream pauses and the largest piece that read() hands out.
constexpr size_t kPiece = 65536;

// Returning a count other than the one given makes curl end with CURLE_WRITE_ERROR; `capped` lets
// finish() tell a deliberate stop from a failure.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->pending) {
        // The level is tested before appending, so the buffer can pass it: 65,000 waiting bytes
        // and a piece of 16,384 make 81,384, and the next piece is refused. curl keeps a refused
        // piece and delivers it again after the resume, so it must not be counted yet.
        if (t->pending->size() >= kPiece) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->received += bytes;
        t->lastMove = Clock::now();
        t->pending->append(data, bytes);
        return bytes;
    }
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
    // The piece that crosses the cap has already been stored or passed on: with a cap of 10,000
    // and pieces of 8,000, reading stops at 16,000 bytes. Reaching the cap exactly does not stop
    // it.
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
    // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, the code step() also
    // sets when it sees the flag itself.
    return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

// The blank line after a response's headers; a 1xx answer and a redirect being followed
// are not the final response.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t->lastMove = Clock::now();
    if (bytes == 2 && data[0] == '\r' && data[1] == '\n') {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // With followRedirects on, a 302 leaves headersIn false and the wait goes on to the next
        // response; with it off, the 302 is the answer.
        if (code >= 200 && !(t->request->followRedirects && code / 100 == 3)) t->headersIn = true;
    }
    return bytes;
}

// Adds the certificates of the extra PEM file to the trust curl has already set up.
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    std::FILE* f = std::fopen(file->c_str(), "rb");
    if (!f) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    int added = 0;
    // Ends at the first read that yields no certificate, normally the end of the file. The store
    // takes its own reference, so ours is freed each time.
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    std::fclose(f);
    // A file that adds nothing fails the connection, and errorNumberOf then gives
    // kCertificateRejected.
    return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Groups curl's codes into this module's error numbers. A code not listed keeps curl's number,
// such as CURLE_PARTIAL_FILE for a body shorter than announced.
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
    // call_once makes threads that send their first requests together wait until curl's global
    // set-up is complete.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Ignores case, as header names do, so `content-type` counts as Content-Type. The casts are needed
// because std::tolower is undefined for negative char values.
bool hasHeader(const Request& r, std::string_view name) {
    for (const auto& [key, value] : r.headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

// Gives an empty string on failure, which begin() reports as a bad URL. An IPv6 host keeps its
// brackets, which is why isLoopbackHost accepts both spellings.
std::string urlHost(CURLU* url) {
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
    std::string text = host;
    curl_free(host);
    return text;
}

// A route starts with the host and port it applies to, and an empty host applies to all. The colon
// belongs to the comparison, so a route for `api.test2` does not match the host `api.test`.
bool isRouted(const Request& r, const std::string& host) {
    for (const std::string& route : r.connectTo)
        if (route.rfind(host + ":", 0) == 0 || route.rfind(":", 0) == 0) return true;
    return false;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

namespace {

// One exchange driven by curl's multi interface: set up, stepped until done, then read out.
class Exchange {
public:
    // The request is copied because curl keeps pointers into it, such as the body and the CA file
    // name, and a stream can outlive the caller's object.
    explicit Exchange(const Request& request, std::string* pending = nullptr) : request_(request) {
        transfer_.request = &request_;
        transfer_.response = &response_;
        transfer_.pending = pending;
    }
    ~Exchange() {
        // The easy handle must leave the multi handle before either is cleaned up, and this runs
        // before the members are destroyed. begin() empties easy_ if adding it failed, so a handle
        // that was never added is not removed.
        if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
    }
    // transfer_ and curl hold the addresses of members, so an Exchange has to stay where it was
    // built.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // False with the response's error set when the exchange cannot start.
    bool begin();
    // One round of work; false once the transfer has ended (then call finish()).
    bool step();
    // Fills the response from how the transfer ended.
    void finish();
    // Lets a paused transfer go on once the reader has taken what waited.
    void resume() {
        if (transfer_.paused) {
            // Cleared before the call, because curl may deliver the held piece from inside
            // curl_easy_pause and onBody may pause again. lastMove is renewed so that the time
            // spent waiting for the reader does not count as a stall.
            transfer_.paused = false;
            transfer_.lastMove = Clock::now();
            curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        }
    }
    bool headersIn() const { return transfer_.headersIn; }
    // The status and any redirect target, once the headers are in.
    void headersArrived() {
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        response_.status = static_cast<int>(status);
        char* redirect = nullptr;
        if (!request_.followRedirects && curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
            response_.redirectUrl = redirect;
    }
    Response& response() { return response_; }
    const Response& response() const { return response_; }

private:
    Request request_;
    Response response_;
    Transfer transfer_;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url_{nullptr, curl_url_cleanup};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{nullptr, curl_easy_cleanup};
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{nullptr, curl_multi_cleanup};
    // curl uses both lists without copying them, so they live as long as the transfer.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> routeList_{nullptr, curl_slist_free_all};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList_{nullptr, curl_slist_free_all};
    std::chrono::milliseconds stall_{0};
    CURLcode result_ = CURLE_OK;
    bool running_ = false;
};

bool Exchange::begin() {
    const Request& request = request_;
    Response& response = response_;
    initialiseOnce();
    url_.reset(curl_url());
    if (!url_ || curl_url_set(url_.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        response.error = "bad URL";
        return false;
    }
    const std::string host = urlHost(url_.get());
    if (host.empty() || host.size() > 256) {
        response.error = "bad URL";
        return false;
    }
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) {
        response.error = "WinHttpOpen failed";
        return false;
    }
    CURL* c = easy_.get();
    Transfer& transfer = transfer_;
    transfer.easy = c;
    curl_easy_setopt(c, CURLOPT_CURLU, url_.get());
    // Keeps curl from using signals for its time-outs, which does not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first request may use http, but a followed redirect may lead only to https; finish()
    // handles a refused one.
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
        // An empty name also turns off the proxy environment variables, which curl would read if
        // the option were left unset.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else if (request.proxyMode == Request::Proxy::Named) {
        curl_easy_setopt(c, CURLOPT_PROXY, request.proxyName.c_str());
        // The first host is not a loopback one on this branch, but a followed redirect can lead to
        // one.
        curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    }
    curl_slist* routes = nullptr;
    for (const std::string& route : request.connectTo) routes = curl_slist_append(routes, route.c_str());
    routeList_.reset(routes);
    if (routes) curl_easy_setopt(c, CURLOPT_CONNECT_TO, routes);

    // curl takes a connect time-out of 0 as its own default, so zero and negative values become 1
    // ms.
    const long timeout = request.timeoutMs > 0 ? request.timeoutMs : 1;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    if (!request.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // curl adds neither a form content type nor "Expect: 100-continue" of its own.
    if (!hasHeader(request, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
    // A name with nothing after the colon tells curl to leave that header out.
    headers = curl_slist_append(headers, "Expect:");
    headerList_.reset(headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // Any other method keeps its name through CUSTOMREQUEST, so a GET with a body is still
        // sent as GET.
        if (request.method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
        else curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // An empty POST sets the fields too; without them curl would ask a read callback for the
        // body.
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // curl calls onProgress only when this is 0; uploads and cancelling depend on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    stall_ = std::chrono::milliseconds(request.stallTimeoutMs > 0 ? request.stallTimeoutMs : timeout);
    transfer.lastMove = Clock::now();
    if (curl_multi_add_handle(multi_.get(), c) != CURLM_OK) {
        response.error = "WinHttpOpen failed";
        easy_.reset();
        return false;
    }
    running_ = true;
    return true;
}

// Ends the transfer when no byte has moved for the stall limit (the connect phase has
// curl's own connect time-out).
bool Exchange::step() {
    if (!running_) return false;
    int running = 1;
    // The callbacks run inside this call, on the calling thread, so the tests below see the
    // Transfer as they left it.
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
        result_ = CURLE_RECV_ERROR;
    } else if (!running) {
        int left = 0;
        // The transfer's own result comes only through this message queue; curl_multi_perform
        // reports just the state of the multi handle.
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left))
            if (message->msg == CURLMSG_DONE) result_ = message->data.result;
    } else if (request_.cancel && request_.cancel->load()) {
        result_ = CURLE_ABORTED_BY_CALLBACK;
    } else if (!transfer_.paused && Clock::now() - transfer_.lastMove > stall_) {
        result_ = CURLE_OPERATION_TIMEDOUT;
    } else {
        // Waits for socket activity for at most 50 ms, which bounds how late a cancel or a stall
        // is noticed. A paused transfer returns at once so that the reader can resume it.
        if (!transfer_.paused) curl_multi_poll(multi_.get(), nullptr, 0, 50, nullptr);
        return true;
    }
    running_ = false;
    return false;
}

// Must follow a successful begin(), since it reads from the easy handle. The cases go from
// complete answers through partial ones to failures, and the first that fits decides.
void Exchange::finish() {
    Response& response = response_;
    const Request& request = request_;
    const Transfer& transfer = transfer_;
    CURL* c = easy_.get();
    const CURLcode code = result_;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    if (!request.followRedirects && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        response.redirectUrl = redirect;
    // A stop by the cap or the sink counts as success, with the status and whatever was read.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.capped)) {
        response.status = static_cast<int>(status);
        return;
    }
    // A redirect that would leave https is not followed: the redirect itself is the answer.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && request.followRedirects && status / 100 == 3) {
        // redirectUrl stays unset on this path, as it is filled only when following is off.
        response.status = static_cast<int>(status);
        return;
    }
    // A body that stops arriving part-way is what arrived, not a failure; errorNumber says
    // how the reading ended.
    if (transfer.received > 0 && status > 0 && code != CURLE_ABORTED_BY_CALLBACK) {
        // If 3,000 of 10,000 bytes arrive and the transfer then stalls, the caller gets the
        // status, those 3,000 bytes and errorNumber kTimedOut, with `error` left alone.
        response.status = static_cast<int>(status);
        response.errorNumber = errorNumberOf(code);
        return;
    }
    // From here on the exchange has failed, so a cancelled request does not hand over a partial
    // body.
    response.body.clear();
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        response.error = "cancelled";
        response.errorNumber = static_cast<int>(code);
        return;
    }
    response.errorNumber = errorNumberOf(code);
    response.error = "no response (error " + std::to_string(response.errorNumber) + ")";
}

}  // namespace

// Blocks until the transfer ends. If begin() fails, the response already carries its error and
// finish() is not called.
Response send(const Request& request) {
    Exchange exchange(request);
    if (exchange.begin()) {
        while (exchange.step()) {
        }
        exchange.finish();
    }
    return std::move(exchange.response());
}

struct Stream::Parts {
    // Declared before `exchange`, which holds its address and is therefore destroyed first.
    std::string pending;
    Exchange exchange;
    bool ended = false;
    explicit Parts(const Request& request) : exchange(request, &pending) {}
};

// Blocks until the final response's headers are in, so the status is known before the first
// read().
Stream::Stream(const Request& request) : parts_(std::make_unique<Parts>(request)) {
    Exchange& exchange = parts_->exchange;
    if (!exchange.begin()) {
        parts_->ended = true;
        return;
    }
    while (!exchange.headersIn()) {
        // A short answer can end in the same step that brings its headers. Body bytes already in
        // `pending` stay there for read().
        if (!exchange.step()) {
            exchange.finish();
            parts_->ended = true;
            return;
        }
    }
    exchange.headersArrived();
}

Stream::~Stream() = default;

const Response& Stream::response() const { return parts_->exchange.response(); }

// Replaces `piece` with the next part of the body and returns false once nothing is left; the
// response then tells whether the transfer ended well.
bool Stream::read(std::string& piece) {
    piece.clear();
    Parts& p = *parts_;
    // The network is used only when the buffer is empty, so a paused transfer stays paused until
    // all waiting bytes are taken.
    while (p.pending.empty() && !p.ended) {
        p.exchange.resume();
        if (!p.exchange.step()) {
            p.exchange.finish();
            p.ended = true;
        }
    }
    // With 81,384 bytes waiting, one call gives 65,536 and the next gives the remaining 15,848.
    const size_t take = std::min(p.pending.size(), kPiece);
    piece.assign(p.pending, 0, take);
    p.pending.erase(0, take);
    return take > 0;
}

}  // namespace http_exchange
