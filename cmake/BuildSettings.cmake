# Build settings: one place for key material, remote hosts and the version.
# Committed defaults; override with -D on the command line or in a preset.
set(TELVO_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
set(TELVO_BUILD_NUMBER "1" CACHE STRING "Build number shown beside the version")
set(TELVO_BUNDLE_ID "io.telvo.app" CACHE STRING "Bundle identifier")
set(TELVO_AES_KEY "41Az4YQ4QxYMkehVtIsBbAWiEPONJtvk" CACHE STRING "Built-in AES key text (32 characters)")
set(TELVO_AES_IV "RXm1iLkJfyHdPsRE" CACHE STRING "Built-in AES IV text (16 characters)")
set(TELVO_HANDOFF_AUTH_KEY "f456488c1197089ac4c336ca47b9a393b151aa62dc13d2790c70f2193f034cef"
    CACHE STRING "Hand-off frame HMAC key, 32 bytes as hex")
set(TELVO_FALLBACK_CONTENT_KEY "PkqZPhyaPmWPfhAtAWGHO4e1WMt7R7rB" CACHE STRING "Fallback protected-content key")
set(TELVO_FALLBACK_CONTENT_IV "tQ8vLr2NcW5xZe7K" CACHE STRING "Fallback protected-content IV (16 characters)")
set(TELVO_CUSTOM_CONTENT_KEY "true" CACHE STRING "The built-in key is a custom one: try the fallback pair after it")
set(TELVO_CONFIG_URLS "https://cfg-a.telvo.io/app/config.json,https://cfg-b.telvo.io/app/config.json"
    CACHE STRING "Object-storage URLs of the configuration document (,-separated)")
set(TELVO_DOH_HOSTS "https://cloudflare-dns.com/dns-query;https://dns.alidns.com/resolve"
    CACHE STRING "The two built-in DNS-over-HTTPS resolvers, whole URLs that answer the JSON form (;-separated)")
# AliDNS answers only the wire format at /dns-query: a build tree still holding that old default
# takes the JSON endpoint instead.
if(TELVO_DOH_HOSTS STREQUAL "https://cloudflare-dns.com/dns-query;https://dns.alidns.com/dns-query")
    set_property(CACHE TELVO_DOH_HOSTS PROPERTY VALUE "https://cloudflare-dns.com/dns-query;https://dns.alidns.com/resolve")
endif()
foreach(_doh IN LISTS TELVO_DOH_HOSTS)
    if(NOT _doh MATCHES "^https://[^/]+/.+")
        message(FATAL_ERROR "TELVO_DOH_HOSTS entries must be whole https URLs with a path: ${_doh}")
    endif()
endforeach()
set(TELVO_PROBE_URLS "https://www.gstatic.com/generate_204;https://cp.cloudflare.com/generate_204"
    CACHE STRING "Connectivity probes answering 204 (;-separated)")
set(TELVO_DELAY_PROBE_HOST "cp.cloudflare.com" CACHE STRING "Host of the default latency-test probe (/generate_204)")
set(TELVO_PUBLIC_IP_URLS "https://api.ipify.org/?format=text;https://ifconfig.me/ip;https://icanhazip.com/" CACHE STRING "Public-IP echo services")
set(TELVO_GEODATA_MIRRORS "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest;https://cdn.jsdelivr.net/gh/MetaCubeX/meta-rules-dat@release;https://fastly.jsdelivr.net/gh/MetaCubeX/meta-rules-dat@release"
    CACHE STRING "Geodata mirrors: base URLs the file name is appended to (;-separated, default order)")
set(TELVO_GEODATA_CHINA_HOSTS "cdn.jsdelivr.net;fastly.jsdelivr.net"
    CACHE STRING "Mirror hosts tried first in China (;-separated)")
set(TELVO_GEODATA_GLOBAL_HOSTS "github.com" CACHE STRING "Mirror hosts tried first elsewhere (;-separated)")
set(TELVO_FALLBACK_DOH_URLS "https://doh.pub/dns-query;https://dns.alidns.com/dns-query"
    CACHE STRING "DNS-over-HTTPS resolvers of the fallback DNS block (DNSPod, AliDNS; ;-separated)")
set(TELVO_BLOCKED_DNS_HOSTS "cloudflare-dns.com;dns.google;dns.adguard;dns.twnic.tw"
    CACHE STRING "Host fragments of public resolvers unusable as DNS fallback (;-separated, 4 entries)")
set(TELVO_REGION_DOMESTIC_URLS "https://www.baidu.com;https://www.qq.com"
    CACHE STRING "Region probes inside mainland China, tried in order (;-separated)")
set(TELVO_REGION_FOREIGN_URLS "https://www.google.com/generate_204;https://www.cloudflare.com/cdn-cgi/trace;https://connectivitycheck.gstatic.com/generate_204"
    CACHE STRING "Region probes abroad, tried in order (;-separated)")
set(TELVO_CLOCK_CHECK_URLS "https://www.apple.com;https://www.google.com;https://www.microsoft.com;https://www.cloudflare.com;https://www.baidu.com"
    CACHE STRING "Sites whose Date header the clock check reads (;-separated, five)")
set(TELVO_ENABLE_FILE_LOG "true" CACHE STRING "Compile-time switch for file logging")
set(TELVO_ENABLE_DIAGNOSTICS "true" CACHE STRING "Compile-time switch for diagnostics")

string(LENGTH "${TELVO_AES_KEY}" _klen)
string(LENGTH "${TELVO_AES_IV}" _ivlen)
string(LENGTH "${TELVO_HANDOFF_AUTH_KEY}" _hlen)
if(NOT _klen EQUAL 32 OR NOT _ivlen EQUAL 16 OR NOT _hlen EQUAL 64)
    message(FATAL_ERROR "TELVO_AES_KEY must be 32 characters, TELVO_AES_IV 16, TELVO_HANDOFF_AUTH_KEY 64 hex digits")
endif()

# The fallback content pair is compiled in as four-character pieces, joined only when used.
function(telvo_pieces text out)
    string(LENGTH "${text}" len)
    set(items "")
    foreach(i RANGE 0 ${len} 4)
        if(i LESS len)
            string(SUBSTRING "${text}" ${i} 4 piece)
            list(APPEND items "\"${piece}\"")
        endif()
    endforeach()
    list(JOIN items ", " joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()
string(LENGTH "${TELVO_FALLBACK_CONTENT_KEY}" _fklen)
string(LENGTH "${TELVO_FALLBACK_CONTENT_IV}" _fivlen)
if(NOT _fklen EQUAL 32 OR NOT _fivlen EQUAL 16)
    message(FATAL_ERROR "TELVO_FALLBACK_CONTENT_KEY must be 32 characters and TELVO_FALLBACK_CONTENT_IV 16")
endif()
telvo_pieces("${TELVO_FALLBACK_CONTENT_KEY}" TELVO_FALLBACK_KEY_PIECES)
telvo_pieces("${TELVO_FALLBACK_CONTENT_IV}" TELVO_FALLBACK_IV_PIECES)

set(TELVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in ${TELVO_GENERATED_DIR}/BuildSettings.h @ONLY)
