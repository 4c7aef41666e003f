// Form posts: URL-encoded forms split into decoded pairs, multipart forms
// parsed in a 2000-byte window whose file part streams to the upload
// callback in 1024-byte pieces, and what the POST callback's result does.
// Fields that change settings are taken only from a client that passed the
// authentication check and sent the form token of its session.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>

#include "base/text.h"
#include "console/io/mt_print.h"
#include "web/http.h"
#include "web/upgrade.h"

const UploadType gastrUploadType[2] = {{0, "Normal"}, {1, "JOQPT_UPLOAD"}};

namespace {

constexpr char kFormTokenField[] = "CSRF";
constexpr char kDisposition[] = "Content-Disposition: form-data; name=";
constexpr int kDispositionLen = sizeof kDisposition - 1;

// The fields a client that has not passed the check may send: the login.
bool login_field(const char* name) { return std::strcmp(name, ".PASSWORD") == 0 || std::strcmp(name, ".REDIRECT") == 0; }

char* copy_of(const char* s, size_t n) {
  char* c = static_cast<char*>(std::malloc(n + 1));
  if (c) {
    std::memcpy(c, s, n);
    c[n] = '\0';
  }
  return c;
}

void drop_front(MultipartInfo* mp, uint8_t* win, int n) {
  if (n > mp->iWriteLocation) n = mp->iWriteLocation;
  std::memmove(win, win + n, static_cast<size_t>(mp->iWriteLocation - n));
  mp->iWriteLocation -= n;
  std::memset(win + mp->iWriteLocation, 0, static_cast<size_t>(kMultipartWindow - mp->iWriteLocation));
}

// One piece of the file part to the upload callback, named by its connection.
int hand_piece(HttpSocket* s, const uint8_t* data, int length) {
  MultipartInfo* mp = s->pxMultipartInfo;
  g_dwUploadConnection = s->dwConnection;
  return g_pfnFileUpload(mp->iUploadType, mp->iUploadValue, mp->pchUploadFileName, mp->bUploadFlags, data, length);
}

void finish_multipart(HttpSocket* s) {
  MultipartInfo* mp = s->pxMultipartInfo;
  int sock = s->iSocket;
  _HttpNotifyPostVars(s, &mp->xPostVars, mp->achResultPage[0] ? mp->achResultPage : nullptr);
  HttpFreeMultipart(s);
  mt_printf("Multipart POST on socket %d complete!\r\n", sock);
}

// Steps 3.2-3.3 over what the window holds; false when the slot was closed
// or the POST finished.
bool multipart_scan(HttpSocket* s) {
  MultipartInfo* mp = s->pxMultipartInfo;
  uint8_t* win = s->pucData;
  const int blen = static_cast<int>(std::strlen(mp->achBoundary));
  bool finished = false;
  for (;;) {
    char* b = _HttpFindMultipartBoundary(win, mp->iWriteLocation, mp->achBoundary);
    if (!b) break;
    char* text = reinterpret_cast<char*>(win);
    if (!mp->pchUploadFileName) {
      char* cd = _HttpStrStrNoCase(text, kDisposition);
      char* hdrEnd = cd ? std::strstr(cd, "\r\n\r\n") : nullptr;
      if (!cd || !hdrEnd) {
        mt_printf("Waiting for multipart header description on socket %d\r\n", s->iSocket);
        break;
      }
      char* fn = _HttpStrStrNoCase(cd, "filename=");
      bool plain = !fn || fn > hdrEnd;
      char* valueEnd = plain ? std::strstr(hdrEnd + 4, "\r\n") : nullptr;
      if (plain && !valueEnd) {
        mt_printf("Waiting for multipart variable value on socket %d\r\n", s->iSocket);
        break;
      }
      char* name = cd + kDispositionLen + 1;
      char* nameEnd = std::strchr(name, '"');
      if (cd[kDispositionLen] != '"' || !nameEnd || nameEnd > hdrEnd) {
        mt_printf("Error! Http multipart part without a name on socket %d\r\n", s->iSocket);
        _HttpCloseSocket(s);
        return false;
      }
      const char* value;
      size_t vlen;
      char* dataStart = nullptr;
      if (plain) {
        value = hdrEnd + 4;
        vlen = static_cast<size_t>(valueEnd - value);
      } else {
        value = fn + 10;
        const char* q = std::strchr(value, '"');
        vlen = q && q < hdrEnd ? static_cast<size_t>(q - value) : 0;
        dataStart = std::strstr(fn, "\r\n\r\n") + 4;
      }
      size_t nlen = static_cast<size_t>(nameEnd - name);
      bool isToken = nlen == sizeof kFormTokenField - 1 && std::strncmp(name, kFormTokenField, nlen) == 0;
      char nameBuf[100];
      std::snprintf(nameBuf, sizeof nameBuf, "%.*s", static_cast<int>(nlen), name);
      bool collected = false;
      if (isToken) {
        char tok[kHttpSessionHex + 2];
        std::snprintf(tok, sizeof tok, "%.*s", static_cast<int>(vlen < sizeof tok ? vlen : 0), value);
        mp->bFormTokenOk = HttpFormTokenMatches(s, tok) ? 1 : 0;
      } else if ((_HttpCheckAuthentication(s) && mp->bFormTokenOk) || (plain && login_field(nameBuf))) {
        // A file is taken only from a client that may change settings,
        // whatever its field is called.
        collected = true;
      } else {
        mt_printf("Http POST var [%s] skipped - not authenticated\r\n", nameBuf);
      }
      char* vcopy = nullptr;
      if (collected) {
        PostVarList& f = mp->xPostVars;
        vcopy = copy_of(value, vlen);
        if (f.iCount < kPostVarMax && vcopy) {
          char* ncopy = copy_of(name, nlen);
          if (ncopy) {
            f.pairs[f.iCount].pchName = ncopy;
            f.pairs[f.iCount].pchValue = vcopy;
            f.iCount++;
            if (std::strcmp(ncopy, gastrUploadType[1].name) == 0) {
              mp->iUploadType = 1;
              mp->iUploadValue = std::atoi(vcopy);
            }
          } else {
            std::free(vcopy);
            vcopy = nullptr;
          }
        } else {
          if (vcopy) mt_printf("Http POST var [%s] skipped - too many fields\r\n", nameBuf);
          std::free(vcopy);
          vcopy = nullptr;
        }
      }
      if (!plain) {
        // The file's data now begin the window; an uncollected file is
        // passed over up to its boundary.
        char* fname = copy_of(value, vlen);
        if (!fname) {
          _HttpCloseSocket(s);
          return false;
        }
        mp->pchUploadFileName = fname;
        mp->bSkipFile = collected ? 0 : 1;
        mp->bUploadFlags = 1;
        drop_front(mp, win, static_cast<int>(dataStart - text));
        // The file may have come whole with its headers: look for its end now.
        continue;
      }
      drop_front(mp, win, static_cast<int>(valueEnd - text));
    } else {
      mp->bUploadFlags |= 2;
      int len = static_cast<int>(reinterpret_cast<uint8_t*>(b) - win);
      if (!mp->bSkipFile) {
        int r = hand_piece(s, win, len);
        mt_printf("Multipart file POST on socket %d complete\r\n", s->iSocket);
        if (r == 1) {
          mt_printf("File Upload Success\r\n");
          std::snprintf(mp->achResultPage, sizeof mp->achResultPage, "upsuccess.htm");
        } else {
          mt_printf("File Upload Fail\r\n");
          std::snprintf(mp->achResultPage, sizeof mp->achResultPage, "upfail.htm");
        }
      } else {
        mt_printf("Multipart file POST on socket %d dropped - not authenticated\r\n", s->iSocket);
        std::snprintf(mp->achResultPage, sizeof mp->achResultPage, "upfail.htm");
      }
      std::free(mp->pchUploadFileName);
      mp->pchUploadFileName = nullptr;
      drop_front(mp, win, len);
      finished = true;
    }
    if (finished || (mp->iWriteLocation >= blen + 6 && win[0] == '\r' && win[1] == '\n' &&
                     std::memcmp(win + 2, mp->achBoundary, static_cast<size_t>(blen)) == 0 &&
                     std::memcmp(win + 2 + blen, "--\r\n", 4) == 0)) {
      finish_multipart(s);
      return false;
    }
  }
  if (mp->iWriteLocation >= kMultipartWindow) {
    if (!mp->pchUploadFileName) {
      mt_printf("Error! Http multipart header or field larger than the window on socket %d\r\n", s->iSocket);
      _HttpCloseSocket(s);
      return false;
    }
    if (!mp->bSkipFile) hand_piece(s, win, kMultipartPiece);
    mp->bUploadFlags = 0;
    drop_front(mp, win, kMultipartPiece);
  }
  return true;
}

}  // namespace

void HttpFreeMultipart(HttpSocket* s) {
  MultipartInfo* mp = s->pxMultipartInfo;
  if (!mp) return;
  for (int i = 0; i < mp->xPostVars.iCount; i++) {
    std::free(mp->xPostVars.pairs[i].pchName);
    std::free(mp->xPostVars.pairs[i].pchValue);
  }
  std::free(mp->pchUploadFileName);
  std::free(mp);
  s->pxMultipartInfo = nullptr;
}

uint8_t _HttpDecodeCharacter(const char* pct) {
  int v = 0;
  for (int i = 1; i <= 2; i++) {
    int d = text::hex_digit(pct[i]);
    if (d < 0) break;
    v = v * 16 + d;
  }
  return static_cast<uint8_t>(v);
}

void _HttpDecodeString(char* text) {
  char* w = text;
  for (char* r = text; *r;) {
    if (*r == '+') {
      *w++ = ' ';
      r++;
    } else if (*r == '%') {
      if (!r[1] || !r[2]) break;
      char c = static_cast<char>(_HttpDecodeCharacter(r));
      if (!c) break;
      *w++ = c;
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
}

char* _HttpFindMultipartBoundary(uint8_t* window, int windowLength, const char* boundary) {
  int blen = static_cast<int>(std::strlen(boundary));
  for (int i = 0; i + 2 + blen <= windowLength; i++)
    if (window[i] == '\r' && window[i + 1] == '\n' && std::memcmp(window + i + 2, boundary, static_cast<size_t>(blen)) == 0)
      return reinterpret_cast<char*>(window + i);
  return nullptr;
}

void _HttpNotifyPostVars(HttpSocket* s, PostVarList* form, const char* page) {
  if (page) {
    std::snprintf(form->achRedirect, sizeof form->achRedirect, "%s", page);
  } else if (form->iCount > 0 && g_pfnPost) {
    bool authorised = _HttpCheckAuthentication(s) != 0;
    if (!authorised && HttpNowMs() < HttpLoginNotBeforeMs()) {
      // A login during the wait of the last failure (a multipart form is
      // not held like a URL-encoded one) is refused without a check.
      mt_printf("Http login refused - within the wait of a failed one\r\n");
      s->qwHoldUntilMs = HttpLoginNotBeforeMs();
      _HttpRedirect(s, "/");
      return;
    }
    int r = g_pfnPost(s, form, nullptr);
    switch (r) {
      case HTTP_POST_AUTH_OK:
        HttpSessionOpen(s);
        mt_printf("Http authenticated node %s\r\n", text::ipv4_host(s->dwPeerAddr).s);
        HttpLoginSucceeded();
        break;
      case HTTP_POST_AUTH_FAIL:
        mt_printf("Http authentication fail! (%s NOT authenticated)\r\n", text::ipv4_host(s->dwPeerAddr).s);
        HttpSessionClose(s);
        break;
      case HTTP_POST_AUTH_ON:
        mt_printf("Http authentication on\r\n");
        g_bAuthenticationOn = 1;
        break;
      case HTTP_POST_AUTH_OFF:
        mt_printf("Http authentication off\r\n");
        g_bAuthenticationOn = 0;
        break;
      case HTTP_POST_FILE:
        s->iFileType = HTTP_FT_HTM;
        s->bRawDataSend = 0;
        s->bHeaderSent = 0;
        s->bSubstitute = 0;
        s->hssState = HTTPSOCKETSTATE_SENDING;
        return;
      default:
        break;
    }
    // A form from a client that had not passed the check is a login: a
    // failed one makes the next wait longer.
    if (!authorised && r != HTTP_POST_AUTH_OK) HttpLoginFailed(s);
  }
  _HttpRedirect(s, form->achRedirect[0] ? form->achRedirect : "/");
}

void _HttpProcessPostVars(HttpSocket* s, int bodyOffset, int bodyLength) {
  bool authorised = _HttpCheckAuthentication(s) != 0;
  if (!authorised && HttpNowMs() < HttpLoginNotBeforeMs()) {
    // Logins wait out the delay the last failure set.
    s->bPostHeld = 1;
    s->dwExpiry = static_cast<uint32_t>(HttpLoginNotBeforeMs() / 1000) + kHttpExpirySec;
    return;
  }
  if (!g_pfnPost) {
    _HttpRedirect(s, "/");
    return;
  }
  PostVarList raw{};
  char* body = reinterpret_cast<char*>(s->pucData) + bodyOffset;
  body[bodyLength] = '\0';
  char* p = body;
  for (int i = 0; i < kPostVarMax; i++) {
    char* eq = std::strchr(p, '=');
    if (!eq) break;
    *eq = '\0';
    char* value = eq + 1;
    char* amp = std::strchr(value, '&');
    if (amp) *amp = '\0';
    _HttpDecodeString(value);
    raw.pairs[raw.iCount++] = {p, value};
    if (!amp) break;
    p = amp + 1;
  }
  bool tokenOk = false;
  for (int i = 0; i < raw.iCount; i++)
    if (std::strcmp(raw.pairs[i].pchName, kFormTokenField) == 0) tokenOk = HttpFormTokenMatches(s, raw.pairs[i].pchValue);
  PostVarList form{};
  for (int i = 0; i < raw.iCount; i++) {
    const char* name = raw.pairs[i].pchName;
    if (std::strcmp(name, kFormTokenField) == 0) continue;
    if ((authorised && tokenOk) || login_field(name)) {
      form.pairs[form.iCount++] = raw.pairs[i];
    } else {
      mt_printf("Http POST var [%s] skipped - %s\r\n", name, authorised ? "no form token" : "not authenticated");
    }
  }
  _HttpNotifyPostVars(s, &form, nullptr);
}

int HttpContentLength(const char* request, const char* headerEnd, int32_t* length) {
  static constexpr char kName[] = "Content-Length:";
  constexpr size_t kNameLen = sizeof kName - 1;
  int found = 0;
  int64_t value = 0;
  // The header lines follow the request line; the last one ends at headerEnd.
  const char* line = std::strstr(request, "\r\n");
  while (line && line < headerEnd) {
    line += 2;
    const char* end = std::strstr(line, "\r\n");
    if (!end) break;
    if (static_cast<size_t>(end - line) >= kNameLen && strncasecmp(line, kName, kNameLen) == 0) {
      // A second one, even with the same value, leaves the body's end in doubt.
      if (++found > 1) return HTTP_LENGTH_BAD;
      const char* p = line + kNameLen;
      while (p < end && (*p == ' ' || *p == '\t')) p++;
      const char* digits = p;
      for (value = 0; p < end && *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return HTTP_LENGTH_BAD;
      }
      if (p == digits) return HTTP_LENGTH_BAD;
      while (p < end && (*p == ' ' || *p == '\t')) p++;
      if (p != end) return HTTP_LENGTH_BAD;
    }
    line = end;
  }
  if (!found) return HTTP_LENGTH_MISSING;
  *length = static_cast<int32_t>(value);
  return HTTP_LENGTH_OK;
}

void _HttpProcessPost(HttpSocket* s) {
  char* data = reinterpret_cast<char*>(s->pucData);
  data[s->iDataLength] = '\0';
  char* hdrEnd = std::strstr(data, "\r\n\r\n");
  bool multipart = _HttpStrStrNoCase(data, "multipart/form-data") != nullptr;
  if (!hdrEnd) {
    if (multipart) mt_printf("Http multipart POST on socket %d waiting for additional header info\r\n", s->iSocket);
    return;
  }
  int32_t contentLength = 0;
  if (HttpContentLength(data, hdrEnd, &contentLength) != HTTP_LENGTH_OK || contentLength <= 0) {
    // The headers are complete: no later byte can give the form a length.
    mt_printf("Error! Http POST on socket %d without a valid Content-Length\r\n", s->iSocket);
    _HttpCloseSocket(s);
    return;
  }
  if (multipart) {
    mt_printf("Http multipart POST received on socket %d\r\n", s->iSocket);
    char* bv = _HttpStrStrNoCase(data, "boundary=");
    int blen = 0;
    if (bv && bv < hdrEnd) {
      bv += 9;
      while (bv[blen] && bv[blen] != ' ' && bv[blen] != '\t' && bv[blen] != '\r' && bv[blen] != '\n') blen++;
    }
    if (blen == 0 || blen > 77) {
      if (blen == 0)
        mt_printf("Error! Http multipart POST header recvd on socket %d does not contain a boundary value\r\n",
                  s->iSocket);
      else
        mt_printf("Error! Http multipart POST boundary on socket %d longer than 77 characters\r\n", s->iSocket);
      _HttpCloseSocket(s);
      return;
    }
    auto* mp = static_cast<MultipartInfo*>(std::calloc(1, sizeof(MultipartInfo)));
    if (!mp) {
      _HttpCloseSocket(s);
      return;
    }
    std::snprintf(mp->achBoundary, sizeof mp->achBoundary, "--%.*s", blen, bv);
    int from = static_cast<int>(hdrEnd - data) + 2;
    int keep = s->iDataLength - from;
    std::memmove(s->pucData, s->pucData + from, static_cast<size_t>(keep));
    auto* win = static_cast<uint8_t*>(std::realloc(s->pucData, kMultipartWindow + 1));
    if (!win) {
      std::free(mp);
      _HttpCloseSocket(s);
      return;
    }
    s->pucData = win;
    s->iDataSize = kMultipartWindow;
    std::memset(win + keep, 0, static_cast<size_t>(kMultipartWindow + 1 - keep));
    mp->iWriteLocation = keep;
    mp->bAuthorised = _HttpCheckAuthentication(s);
    mp->qwStartMs = HttpNowMs();
    mp->qwBytes = static_cast<uint64_t>(keep);
    s->pxMultipartInfo = mp;
    // A body that came with the headers is parsed at once.
    multipart_scan(s);
    return;
  }
  // Body start: the first empty line ends the headers.
  int off = 0;
  for (;;) {
    int n = static_cast<int>(std::strcspn(data + off, "\r\n"));
    if (off + n >= s->iDataLength) return;
    off += n + 2;
    if (n == 0) break;
  }
  // The whole form must fit the request buffer. off lies within that buffer,
  // so neither comparison can overflow.
  if (contentLength > kHttpMaxRequest - off) {
    mt_printf("Error! Http max buffer size reached\r\n");
    _HttpCloseSocket(s);
    return;
  }
  if (s->iDataLength - off >= contentLength) _HttpProcessPostVars(s, off, contentLength);
}

void _HttpProcessMultipartPost(HttpSocket* s) {
  MultipartInfo* mp = s->pxMultipartInfo;
  ssize_t r = ::recv(s->iSocket, s->pucData + mp->iWriteLocation,
                     static_cast<size_t>(kMultipartWindow - mp->iWriteLocation), 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (r <= 0) {
    // Shut down or gone before the closing boundary: the upload gets no
    // last call (the close drops the download it opened).
    mt_printf("Socket closed by peer\r\n");
    _HttpCloseSocket(s);
    return;
  }
  mp->qwBytes += static_cast<uint64_t>(r);
  if (!mp->bAuthorised) {
    // Only a login: it never holds its slot past the first time-out, nor
    // takes more than a form of the request buffer.
    if (mp->qwBytes > static_cast<uint64_t>(kHttpMaxRequest)) {
      mt_printf("Error! Http multipart POST on socket %d larger than a login form\r\n", s->iSocket);
      _HttpCloseSocket(s);
      return;
    }
  } else {
    s->dwExpiry = HttpNowSec() + kHttpExpirySec;
  }
  mp->iWriteLocation += static_cast<int>(r);
  multipart_scan(s);
}

uint64_t HttpUploadDeadlineMs(const MultipartInfo* mp) {
  uint64_t by_rate = mp->qwStartMs + kHttpUploadCreditMs + mp->qwBytes * 1000u / kHttpUploadMinRate;
  uint64_t by_total = mp->qwStartMs + uint64_t{kHttpUploadMaxSec} * 1000u;
  return by_rate < by_total ? by_rate : by_total;
}
