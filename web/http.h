// The HTTP/1.0 server of the configuration pages: its connection slots,
// the substitution, POST and upload callbacks it calls, the form records it
// hands them, and the socket helpers the FTP client shares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// ---- connection slots ----
enum : int32_t {
  HTTPSOCKETSTATE_NOTINUSE = 0,
  HTTPSOCKETSTATE_LISTENING = 1,
  HTTPSOCKETSTATE_SENDING = 2,
  HTTPSOCKETSTATE_RECEIVING = 3,
};
// File types by extension.
enum : int32_t { HTTP_FT_HTM = 0, HTTP_FT_GIF, HTTP_FT_JPG, HTTP_FT_PNG, HTTP_FT_JS, HTTP_FT_CSS };

constexpr int kHttpSlots = 4;            // slot 0 listens
constexpr int kHttpReadStep = 200;       // at most this per receive of a request
constexpr int kHttpMaxRequest = 2000;    // bytes a request may hold
constexpr int kHttpSendBuf = 2048;       // one send buffer
constexpr int kHttpExpansion = 512;      // substitution room of a page
constexpr int kHttpRedirectBuf = 619;
constexpr int kHttpExpirySec = 5;
constexpr int kHttpAuthPeriodSec = 300;
constexpr int kHttpSessionHex = 32;      // session id and form token: 16 random bytes

struct MultipartInfo;

struct HttpSocket {
  int32_t iSocket;
  int32_t hssState;
  uint32_t dwExpiry;  // second of the monotonic clock
  uint8_t* pucData;
  int32_t iDataLength;
  int32_t iDataSize;
  int32_t iExpansionLeft;
  int32_t iFile;  // 0 or negative: none
  int32_t iFileType;
  uint8_t bSubstitute;
  uint8_t bHeaderSent;
  uint8_t bRawDataSend;
  MultipartInfo* pxMultipartInfo;
  int32_t iAckCount;
  // The peer's IPv4 address (host order), read at accept.
  uint32_t dwPeerAddr;
  // The session cookie the request carried ("" none).
  char achCookie[kHttpSessionHex + 1];
  // A Set-Cookie value to send with this response ("" none).
  char achSetCookie[96];
  // The response (or the handling of a held login form) waits until this
  // millisecond of the monotonic clock.
  uint64_t qwHoldUntilMs;
  uint8_t bPostHeld;  // a complete login form waits for qwHoldUntilMs
  // A number of this connection alone (from 1, counted at each accept): the
  // upload of one connection never takes another's pieces.
  uint32_t dwConnection;
};

// Argument of the substitution callback.
struct HttpSubstVar {
  char* pchName;
  char achValue[200];
};

// ---- forms ----
constexpr int kPostVarMax = 50;
struct PostVar {
  char* pchName;
  char* pchValue;
};
struct PostVarList {
  PostVar pairs[kPostVarMax];
  int32_t iCount;
  char achRedirect[200];
};

constexpr int kMultipartWindow = 2000;
constexpr int kMultipartPiece = 1024;
struct MultipartInfo {
  char achBoundary[80];
  uint8_t bUploadFlags;  // bit 0 first piece, bit 1 last piece
  int32_t iWriteLocation;
  PostVarList xPostVars;
  char* pchUploadFileName;  // while a file part is received; else null
  char achResultPage[128];
  int32_t iUploadType;
  int32_t iUploadValue;
  // The file part being received is not handed on (its field was not
  // collected): its data are passed over up to the boundary.
  uint8_t bSkipFile;
  // The form token field came and matched the session's.
  uint8_t bFormTokenOk;
  // The client passed the authentication check when the POST began; one
  // that did not may send a login form only (kHttpMaxRequest bytes within
  // the slot's first time-out).
  uint8_t bAuthorised;
  uint64_t qwStartMs;  // the POST's headers were complete (monotonic clock)
  uint64_t qwBytes;    // bytes of the body received
};
// Bounds of a whole multipart POST (an upload holds the main loop): it
// ends within kHttpUploadMaxSec of its start, and it may fall behind an
// average of kHttpUploadMinRate bytes a second since its start by no more
// than kHttpUploadCreditMs. Either closes the slot as its time-out does.
constexpr int kHttpUploadMaxSec = 300;
constexpr int kHttpUploadMinRate = 4096;
constexpr int kHttpUploadCreditMs = 2000;
// The millisecond of the monotonic clock after which the slot's multipart
// POST is over its bounds.
uint64_t HttpUploadDeadlineMs(const MultipartInfo* mp);

struct UploadType {
  int32_t type;
  char name[16];
};
extern const UploadType gastrUploadType[2];

// ---- callbacks (run on the server thread) ----
// >= 0: the value is in achValue; negative: unknown name.
using HttpSubstCallback = int (*)(HttpSubstVar* var);
// Result codes of the POST callback.
enum : int {
  HTTP_POST_NONE = 0,
  HTTP_POST_AUTH_OK = 1,
  HTTP_POST_AUTH_FAIL = 2,
  HTTP_POST_AUTH_ON = 3,
  HTTP_POST_AUTH_OFF = 4,
  HTTP_POST_FILE = 5,  // the callback opened the response into iFile
};
using HttpPostCallback = int (*)(HttpSocket* slot, PostVarList* form, void* unused);
using HttpUploadCallback = int (*)(int type, int value, const char* fileName, uint8_t flags,
                                   const uint8_t* data, int length);

extern HttpSubstCallback g_pfnSubst;
extern HttpPostCallback g_pfnPost;
extern HttpUploadCallback g_pfnFileUpload;

// Store the callback and return the previous one (null: programming error).
HttpSubstCallback HttpSubstRegister(HttpSubstCallback cb);
HttpPostCallback HttpPostRegister(HttpPostCallback cb);
HttpUploadCallback HttpFileUploadRegister(HttpUploadCallback cb);

// ---- server ----
extern std::atomic<int32_t> g_bWebserverRunning;
extern std::atomic<int32_t> g_bKillWebserver;
// Pages need the password (also cleared by the console).
extern std::atomic<uint8_t> g_bAuthenticationOn;
// The authenticated peer (IPv4, host order; 0 none) and the second of the
// monotonic clock at which its period lapses.
extern std::atomic<uint32_t> g_dwAuthenticatedNode;
extern std::atomic<uint32_t> g_dwAuthenticationExpirationTime;
extern int32_t g_nSocketRcvBuf;
extern struct timeval xCurrTime;  // time of day of the server's start
extern const char g_chDefaultPage[10];
extern const char g_chPasswordPage[13];
extern char HttpTempFileBuf[2048 + 1];

// Starts the server thread once; g_bWebserverRunning.
int HttpWebserverStart();
// Stops it and waits for its end; 0.
int HttpWebserverShutdown();
int HttpSetRcvBufSize(int size);

// 1 when the socket's peer address can be read; 0 only when it is not
// connected (ENOTCONN), 1 for any other error (which is printed).
uint8_t Is_Connected(int sock);
// send() while Is_Connected says 1, else -1 without sending. A peer that
// went away gives an error, never SIGPIPE.
int _HttpSafeSend(int sock, const void* data, int length, int flags);

// Loads /home/http/name (at most 2048 bytes) into HttpTempFileBuf: 1 or 0.
int _HttpLoadFile(const char* name);
// Prepares the redirect page to a local page name (anything else: "/").
void _HttpRedirect(HttpSocket* slot, const char* target);
// 1 when the slot's client may see and change settings; extends its period.
uint8_t _HttpCheckAuthentication(HttpSocket* slot);
void _HttpCloseSocket(HttpSocket* slot);

// ---- parts shared by the server's files ----
// The n-th token (from 1) of a request: a run of characters other than
// blank and '?' followed by one of them. Its start, or null; *len its length.
char* _HttpGetToken(char* data, int n, int* len);
// First position where pattern matches with letters compared in upper case.
char* _HttpStrStrNoCase(const char* text, const char* pattern);
// Type of a file name by its extension; -1 unknown.
int HttpFileType(const char* name);
// A request name that stays inside the page directory: no "..", no
// leading "/", no backslash, no control characters.
bool HttpNameIsConfined(const char* name);
// A page name a form may redirect to: letters, digits, '_', '-' and one
// '.', with the extension of a page (htm/html). "/" (the default page) too.
bool HttpIsLocalPage(const char* name);
// Opens /home/http/name read-only after checking that its canonical path
// lies inside the page directory; -1 when it does not or cannot be opened.
int HttpOpenPage(const char* name);

// Substitution of step 7b over data[0..length) within room bytes (the
// terminator counted); the output replaces data. Returns the output length;
// *used the input bytes consumed. Inserted values are escaped for the
// file's type and never scanned again; a value that does not fit the room
// is left out ("Exceeded buffer length").
int _HttpSubstVariables(HttpSocket* slot, char* data, int length, int room, int* used);
// Escapes text for an HTML page (js: for a script string) into out; the
// output length, or -1 when it does not fit outsize (terminator counted).
int HttpEscape(const char* text, int fileType, char* out, int outsize);

// Session, form token and login pacing (web/http_auth.cpp).
// The form token of the slot's client ("" when it has none).
void HttpFormToken(const HttpSocket* slot, char out[kHttpSessionHex + 1]);
bool HttpFormTokenMatches(const HttpSocket* slot, const char* value);
// A login succeeded: a new session for the slot's client (its cookie is
// sent with the slot's response).
void HttpSessionOpen(HttpSocket* slot);
// Ends the session (logout, failed authentication, period over).
void HttpSessionClose(HttpSocket* slot);
// Reads the session cookie of a complete request into the slot.
void HttpReadCookie(HttpSocket* slot, const char* request);
// Login pacing: a login form may be handled from this millisecond on.
uint64_t HttpLoginNotBeforeMs();
// A login form failed (the response is held) or succeeded.
void HttpLoginFailed(HttpSocket* slot);
void HttpLoginSucceeded();
// Expires the authenticated peer after its period (every server pass).
void HttpAuthTick(uint32_t now_s);
// Forgets sessions and pacing (server start, tests).
void HttpAuthReset();

// POST handling (web/http_post.cpp).
// The Content-Length of a request whose headers end at headerEnd (the
// "\r\n\r\n" after them): exactly one such header line, its value decimal
// digits only (blanks around them allowed), at most INT32_MAX.
enum HttpLengthStatus : int { HTTP_LENGTH_OK = 0, HTTP_LENGTH_MISSING, HTTP_LENGTH_BAD };
int HttpContentLength(const char* request, const char* headerEnd, int32_t* length);
void _HttpProcessPost(HttpSocket* slot);
void _HttpProcessMultipartPost(HttpSocket* slot);
void _HttpProcessPostVars(HttpSocket* slot, int bodyOffset, int bodyLength);
void _HttpNotifyPostVars(HttpSocket* slot, PostVarList* form, const char* page);
char* _HttpFindMultipartBoundary(uint8_t* window, int windowLength, const char* boundary);
void _HttpDecodeString(char* text);
uint8_t _HttpDecodeCharacter(const char* pct);
void HttpFreeMultipart(HttpSocket* slot);

// The log page (web/web_logview.cpp): formats the template held in
// HttpTempFileBuf with the record count and three marks into out (at most
// outsize - 1 characters): the first %d and the next three %s take them,
// "%%" is one '%', any other '%' stays as it is. The output length.
int HttpFormatLogTemplate(const char* tmpl, int count, const char* m1, const char* m2, const char* m3,
                          char* out, int outsize);
// Builds the log page of a GET of log.htm into the slot's iFile (step 9).
void HttpBuildLogPage(HttpSocket* slot);

// Seconds and milliseconds of the monotonic clock.
uint32_t HttpNowSec();
uint64_t HttpNowMs();
