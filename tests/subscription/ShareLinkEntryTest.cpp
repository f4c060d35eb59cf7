#include "core/FreshSecureStore.h"
#include "coreconfig/BuilderFixture.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"
#include "subscription/ProtocolParser.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/StandinCore.h"
#include "support/TestMain.h"

#include <QTest>

// Share links as subscriptions carry them, each with the proxy entry the core must receive. The
// examples of the public URI documents (SIP002, the VLESS share-link proposal with its VMessAEAD
// form, the Hysteria 1 and 2 and anytls URI schemes, the v2rayN JSON body) come first in each
// table. "none" means the node is left out with a log line: the core cannot run it.
namespace {
struct Row {
    const char* scheme;
    const char* tag;
    QString link;
    const char* entry;
};

QString b64(const QByteArray& s) {
    return QString::fromLatin1(s.toBase64());
}
QString vmessJson(const Json& body) {
    return "vmess://" + b64(QByteArray::fromStdString(body.dump()));
}

const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
const char* kPin = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

const QList<Row>& rows() {
    static const QList<Row> table = {
        // SIP002
        {"ss", "SIP002 base64 user", "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example1",
         R"({"name":"Example1","type":"ss","server":"192.168.100.1","port":8888,"cipher":"aes-128-gcm","password":"test","udp":true})"},
        {"ss", "SIP002 obfs plugin",
         "ss://cmM0LW1kNTpwYXNzd2Q@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example2",
         R"({"name":"Example2","type":"ss","server":"192.168.100.1","port":8888,"cipher":"rc4-md5","password":"passwd","plugin":"obfs","plugin-opts":{"mode":"http","host":""},"udp":true})"},
        {"ss", "SIP002 2022 key percent-encoded",
         "ss://"
         "2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOk6DUY%2BGrMZ2Bq%2FtOSxVQ4n8%3D@192.168.100.1:8888#"
         "Example3",
         R"({"name":"Example3","type":"ss","server":"192.168.100.1","port":8888,"cipher":"2022-blake3-aes-256-gcm","password":"YctPZ6U7xPPcU+gp3u+Ok6DUY+GrMZ2Bq/tOSxVQ4n8=","udp":true})"},
        {"ss", "SIP002 v2ray-plugin without mode",
         "ss://"
         "2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOk6DUY%2BGrMZ2Bq%2FtOSxVQ4n8%3D@192.168.100.1:8888/"
         "?plugin=v2ray-plugin%3Bserver#Example3-v2ray",
         R"({"name":"Example3-v2ray","type":"ss","server":"192.168.100.1","port":8888,"cipher":"2022-blake3-aes-256-gcm","password":"YctPZ6U7xPPcU+gp3u+Ok6DUY+GrMZ2Bq/tOSxVQ4n8=","plugin":"v2ray-plugin","plugin-opts":{"mode":"websocket"},"udp":true})"},
        {"ss", "percent-encoded base64 user", "ss://YWVzLTI1Ni1nY206cGFzcw%3D%3D@pct.example:443#ss-pct",
         R"({"name":"ss-pct","type":"ss","server":"pct.example","port":443,"cipher":"aes-256-gcm","password":"pass","udp":true})"},
        {"ss", "whole body base64",
         "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwYTpzc0B3aG9sZS5leGFtcGxlOjgzODg=#ss-whole",
         R"({"name":"ss-whole","type":"ss","server":"whole.example","port":8388,"cipher":"chacha20-ietf-poly1305","password":"pa:ss","udp":true})"},
        {"ss", "v2ray-plugin tls host path mux off",
         "ss://YWVzLTI1Ni1nY206cGFzcw@v2.example:443/"
         "?plugin=v2ray-plugin%3Btls%3Bhost%3Dcdn.example%3Bpath%3D%2Fws%3Bmux%3D0#ss-v2ray",
         R"({"name":"ss-v2ray","type":"ss","server":"v2.example","port":443,"cipher":"aes-256-gcm","password":"pass","plugin":"v2ray-plugin","plugin-opts":{"mode":"websocket","host":"cdn.example","path":"/ws","tls":true,"mux":false},"udp":true})"},
        {"ss", "v2ray-plugin quic mode",
         "ss://YWVzLTI1Ni1nY206cGFzcw@q.example:443/?plugin=v2ray-plugin%3Bmode%3Dquic#q", "none"},
        {"ss", "shadow-tls plugin",
         "ss://YWVzLTI1Ni1nY206cGFzcw@st.example:443/"
         "?plugin=shadow-tls%3Bhost%3Dcloud.example%3Bpassword%3Dstp%3Bversion%3D3#ss-shadow-tls",
         R"({"name":"ss-shadow-tls","type":"ss","server":"st.example","port":443,"cipher":"aes-256-gcm","password":"pass","plugin":"shadow-tls","plugin-opts":{"host":"cloud.example","password":"stp","version":3},"udp":true})"},
        {"ss", "plugin the core lacks",
         "ss://YWVzLTI1Ni1nY206cGFzcw@k.example:443/?plugin=kcptun%3Bkey%3Dx#k", "none"},
        {"ss", "udp over tcp", "ss://YWVzLTI1Ni1nY206cGFzcw@uot.example:443?uot=1#ss-uot",
         R"({"name":"ss-uot","type":"ss","server":"uot.example","port":443,"cipher":"aes-256-gcm","password":"pass","udp-over-tcp":true,"udp":true})"},
        {"ss", "upper-case scheme", "SS://YWVzLTEyOC1nY206dGVzdA@up.example:8888#ss-upper",
         R"({"name":"ss-upper","type":"ss","server":"up.example","port":8888,"cipher":"aes-128-gcm","password":"test","udp":true})"},

        // v2rayN JSON bodies
        {"vmess", "ws tls with alpn and fingerprint",
         vmessJson({{"v", "2"},
                    {"ps", "vmess-ws"},
                    {"add", "v.example"},
                    {"port", "443"},
                    {"id", kUuid},
                    {"aid", "0"},
                    {"scy", "auto"},
                    {"net", "ws"},
                    {"type", "none"},
                    {"host", "cdn.example"},
                    {"path", "/ws?ed=2048"},
                    {"tls", "tls"},
                    {"sni", "sni.example"},
                    {"alpn", "h2,http/1.1"},
                    {"fp", "chrome"}}),
         R"({"name":"vmess-ws","type":"vmess","server":"v.example","port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","tls":true,"servername":"sni.example","alpn":["h2","http/1.1"],"client-fingerprint":"chrome","network":"ws","ws-opts":{"path":"/ws?ed=2048","headers":{"Host":"cdn.example"}},"udp":true})"},
        {"vmess", "net http is HTTP/2",
         vmessJson({{"v", "2"},
                    {"ps", "vmess-h2"},
                    {"add", "h2.example"},
                    {"port", 443},
                    {"id", kUuid},
                    {"aid", 0},
                    {"net", "http"},
                    {"host", "a.example,b.example"},
                    {"path", "/h2"},
                    {"tls", "tls"}}),
         R"({"name":"vmess-h2","type":"vmess","server":"h2.example","port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","tls":true,"network":"h2","h2-opts":{"host":["a.example","b.example"],"path":"/h2"},"udp":true})"},
        {"vmess", "tcp with http header is HTTP/1.1",
         vmessJson({{"ps", "vmess-tcp-http"},
                    {"add", "th.example"},
                    {"port", "80"},
                    {"id", kUuid},
                    {"aid", "0"},
                    {"net", "tcp"},
                    {"type", "http"},
                    {"host", "th.example"},
                    {"path", "/"}}),
         R"({"name":"vmess-tcp-http","type":"vmess","server":"th.example","port":80,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","network":"http","http-opts":{"path":["/"],"headers":{"Host":["th.example"]}},"udp":true})"},
        {"vmess", "grpc, allowInsecure as true",
         vmessJson({{"ps", "vmess-grpc"},
                    {"add", "g.example"},
                    {"port", "443"},
                    {"id", kUuid},
                    {"aid", "0"},
                    {"net", "grpc"},
                    {"path", "svc"},
                    {"tls", "tls"},
                    {"allowInsecure", "true"}}),
         R"({"name":"vmess-grpc","type":"vmess","server":"g.example","port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","tls":true,"skip-cert-verify":true,"network":"grpc","grpc-opts":{"grpc-service-name":"svc"},"udp":true})"},
        {"vmess", "httpupgrade",
         vmessJson({{"ps", "vmess-upgrade"},
                    {"add", "hu.example"},
                    {"port", "80"},
                    {"id", kUuid},
                    {"aid", "0"},
                    {"net", "httpupgrade"},
                    {"host", "hu.example"},
                    {"path", "/up"}}),
         R"({"name":"vmess-upgrade","type":"vmess","server":"hu.example","port":80,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","network":"ws","ws-opts":{"path":"/up","headers":{"Host":"hu.example"},"v2ray-http-upgrade":true},"udp":true})"},
        {"vmess", "mkcp",
         vmessJson({{"ps", "k"}, {"add", "k.example"}, {"port", "1"}, {"id", kUuid}, {"net", "kcp"}}),
         "none"},
        // VMessAEAD form of the VLESS share-link proposal
        {"vmess", "URI form naked",
         "vmess://99c80931-f3f1-4f84-bffd-6eed6030f53d@qv2ray.net:31415?encryption=none#VMessTCPNaked",
         R"({"name":"VMessTCPNaked","type":"vmess","server":"qv2ray.net","port":31415,"uuid":"99c80931-f3f1-4f84-bffd-6eed6030f53d","alterId":0,"cipher":"none","udp":true})"},
        {"vmess", "URI form auto",
         "vmess://f08a563a-674d-4ffb-9f02-89d28aec96c9@qv2ray.net:9265#VMessTCPAuto",
         R"({"name":"VMessTCPAuto","type":"vmess","server":"qv2ray.net","port":9265,"uuid":"f08a563a-674d-4ffb-9f02-89d28aec96c9","alterId":0,"cipher":"auto","udp":true})"},
        {"vmess", "URI form ws tls",
         "vmess://"
         "44efe52b-e143-46b5-a9e7-aadbfd77eb9c@qv2ray.net:6939?type=ws&security=tls&host=qv2ray.net&path=%"
         "2Fsomewhere#VMessWebSocketTLS",
         R"({"name":"VMessWebSocketTLS","type":"vmess","server":"qv2ray.net","port":6939,"uuid":"44efe52b-e143-46b5-a9e7-aadbfd77eb9c","alterId":0,"cipher":"auto","tls":true,"network":"ws","ws-opts":{"path":"/somewhere","headers":{"Host":"qv2ray.net"}},"udp":true})"},

        // VLESS share-link proposal
        {"vless", "legacy XTLS splice flow",
         "vless://b0dd64e4-0fbd-4038-9139-d1f32a68a0dc@qv2ray.net:3279?security=xtls&flow=rprx-xtls-splice#"
         "VLESSTCPXTLSSplice",
         "none"},
        {"vless", "mKCP seed",
         "vless://"
         "399ce595-894d-4d40-add1-7d87f1a3bd10@qv2ray.net:50288?type=kcp&seed=69f04be3-d64e-45a3-8550-"
         "af3172c63055#VLESSmKCPSeed",
         "none"},
        {"vless", "mKCP seed wireguard header",
         "vless://"
         "2e09f64c-c967-4ce3-9498-fdcd8e39e04e@qv2ray.net:41971?type=kcp&headerType=wireguard&seed=69f04be3-"
         "d64e-45a3-8550-af3172c63055#VLESSmKCPSeedWG",
         "none"},
        {"vless", "QUIC",
         "vless://2e09f64c-c967-4ce3-9498-fdcd8e39e04e@qv2ray.net:443?type=quic&quicSecurity=none#q", "none"},
        {"vless", "ws tls",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@qv2ray.net:443?type=ws&security=tls&host=qv2ray.net&path=%"
         "2Fsomewhere&sni=qv2ray.net#VLESSWebSocketTLS",
         R"({"name":"VLESSWebSocketTLS","type":"vless","server":"qv2ray.net","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"servername":"qv2ray.net","network":"ws","ws-opts":{"path":"/somewhere","headers":{"Host":"qv2ray.net"}},"udp":true})"},
        {"vless", "type http is HTTP/2",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@h2.example:443?type=http&security=tls&host=a.example,b."
         "example&path=%2Fh2#vless-h2",
         R"({"name":"vless-h2","type":"vless","server":"h2.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"network":"h2","h2-opts":{"host":["a.example","b.example"],"path":"/h2"},"udp":true})"},
        {"vless", "tcp with http header",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@th.example:80?type=tcp&headerType=http&host=th.example&path=%"
         "2Findex#vless-tcp-http",
         R"({"name":"vless-tcp-http","type":"vless","server":"th.example","port":80,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","network":"http","http-opts":{"path":["/index"],"headers":{"Host":["th.example"]}},"udp":true})"},
        {"vless", "grpc",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@g.example:443?type=grpc&serviceName=svc&mode=multi&security="
         "tls&sni=g.example#vless-grpc",
         R"({"name":"vless-grpc","type":"vless","server":"g.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"servername":"g.example","network":"grpc","grpc-opts":{"grpc-service-name":"svc"},"udp":true})"},
        {"vless", "reality without fp gets a fingerprint",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@r.example:443?encryption=none&security=reality&sni=www."
         "microsoft.com&pbk=ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1-f4CBgoM&sid=6ba85179e30d4fc2&type=tcp&flow="
         "xtls-"
         "rprx-vision#vless-reality",
         R"({"name":"vless-reality","type":"vless","server":"r.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"servername":"www.microsoft.com","client-fingerprint":"chrome","flow":"xtls-rprx-vision","reality-opts":{"public-key":"ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1-f4CBgoM","short-id":"6ba85179e30d4fc2"},"udp":true})"},
        {"vless", "reality key in the standard alphabet",
         "vless://a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@r2.example:443?security=reality&fp=firefox&pbk="
         "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=&sid=ab#vless-reality-std",
         R"({"name":"vless-reality-std","type":"vless","server":"r2.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"client-fingerprint":"firefox","reality-opts":{"public-key":"ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1-f4CBgoM","short-id":"ab"},"udp":true})"},
        {"vless", "xhttp",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@x.example:443?type=xhttp&path=%2Fxh&host=x.example&mode="
         "packet-up&security=tls&sni=x.example&alpn=h2#vless-xhttp",
         R"({"name":"vless-xhttp","type":"vless","server":"x.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"servername":"x.example","alpn":["h2"],"network":"xhttp","xhttp-opts":{"path":"/xh","host":"x.example","mode":"packet-up"},"udp":true})"},
        {"vless", "httpupgrade with early data",
         "vless://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@u.example:80?type=httpupgrade&host=u.example&path=%2Fup%3Fed%"
         "3D2048#vless-upgrade",
         R"({"name":"vless-upgrade","type":"vless","server":"u.example","port":80,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","network":"ws","ws-opts":{"path":"/up?ed=2048","headers":{"Host":"u.example"},"v2ray-http-upgrade":true,"v2ray-http-upgrade-fast-open":true},"udp":true})"},
        {"vless", "upper-case scheme, vision udp443 flow",
         "VLESS://"
         "a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11@up.example:443?security=tls&flow=xtls-rprx-vision-udp443&fp="
         "safari#vless-upper",
         R"({"name":"vless-upper","type":"vless","server":"up.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"client-fingerprint":"safari","flow":"xtls-rprx-vision-udp443","udp":true})"},

        {"trojan", "percent-encoded password, peer, allowInsecure",
         "trojan://p%40ss%3Aw@t.example:443?peer=p.example&allowInsecure=1#trojan-peer",
         R"({"name":"trojan-peer","type":"trojan","server":"t.example","port":443,"password":"p@ss:w","sni":"p.example","skip-cert-verify":true,"udp":true})"},
        {"trojan", "ws",
         "trojan://pw@tw.example:443?type=ws&host=cdn.example&path=%2Fws&sni=tw.example#trojan-ws",
         R"({"name":"trojan-ws","type":"trojan","server":"tw.example","port":443,"password":"pw","sni":"tw.example","network":"ws","ws-opts":{"path":"/ws","headers":{"Host":"cdn.example"}},"udp":true})"},
        {"trojan", "upper-case scheme, grpc, allowInsecure as true",
         "TROJAN://pw@tg.example:443?type=grpc&serviceName=svc&allowInsecure=true&alpn=h2#trojan-grpc",
         R"({"name":"trojan-grpc","type":"trojan","server":"tg.example","port":443,"password":"pw","alpn":["h2"],"skip-cert-verify":true,"network":"grpc","grpc-opts":{"grpc-service-name":"svc"},"udp":true})"},
        {"trojan", "allowInsecure off", "trojan://pw@tn.example:443?allowInsecure=0#trojan-verify",
         R"({"name":"trojan-verify","type":"trojan","server":"tn.example","port":443,"password":"pw","udp":true})"},
        {"trojan", "HTTP/2 transport", "trojan://pw@th.example:443?type=http&path=%2Fh2#trojan-h2", "none"},

        // Hysteria 2 URI scheme
        {"hysteria2", "document example, pin too short",
         "hysteria2://letmein@example.com:123,5000-6000/"
         "?insecure=1&obfs=salamander&obfs-password=gawrgura&pinSHA256=deadbeef&sni=real.example.com",
         "none"},
        {"hysteria2", "multi-port authority, pin kept with insecure",
         QStringLiteral(
             "hysteria2://letmein@example.com:123,5000-6000/"
             "?insecure=1&obfs=salamander&obfs-password=gawrgura&pinSHA256=%1&sni=real.example.com#hy2-"
             "ports")
             .arg(kPin),
         R"({"name":"hy2-ports","type":"hysteria2","server":"example.com","port":123,"password":"letmein","sni":"real.example.com","skip-cert-verify":true,"obfs":"salamander","obfs-password":"gawrgura","fingerprint":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","ports":"123,5000-6000","udp":true})"},
        {"hysteria2", "no port", "hysteria2://letmein@example.com/?sni=real.example.com#hy2-default-port",
         R"({"name":"hy2-default-port","type":"hysteria2","server":"example.com","port":443,"password":"letmein","sni":"real.example.com","udp":true})"},
        {"hysteria2", "hy2 scheme, userpass auth, alpn and bandwidth",
         "hy2://user:pass@hp.example:443/?alpn=h3&up=50&down=100#hy2-userpass",
         R"({"name":"hy2-userpass","type":"hysteria2","server":"hp.example","port":443,"password":"user:pass","alpn":["h3"],"up":50,"down":100,"udp":true})"},
        {"hysteria2", "pin with colons",
         "hysteria2://"
         "pw@pc.example:8443?pinSHA256=2D:71:16:42:B7:26:B0:44:01:62:7C:A9:FB:AC:32:F5:C8:53:0F:B1:90:3C:"
         "C4:DB:02:25:87:17:92:1A:48:81#hy2-pin-colons",
         R"({"name":"hy2-pin-colons","type":"hysteria2","server":"pc.example","port":8443,"password":"pw","fingerprint":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","udp":true})"},
        {"hysteria2", "percent-encoded auth", "hysteria2://p%40ss%23w@pe.example:443#hy2-pct",
         R"({"name":"hy2-pct","type":"hysteria2","server":"pe.example","port":443,"password":"p@ss#w","udp":true})"},
        {"hysteria2", "obfs the core lacks", "hysteria2://pw@o.example:443?obfs=foo&obfs-password=x#o",
         "none"},

        // Hysteria 1 URI scheme
        {"hysteria", "document example",
         "hysteria://"
         "host:443?protocol=udp&auth=123456&peer=sni.domain&insecure=1&upmbps=100&downmbps=100&alpn="
         "hysteria&obfs=xplus&obfsParam=123456#remarks",
         R"({"name":"remarks","type":"hysteria","server":"host","port":443,"auth-str":"123456","protocol":"udp","up":100,"down":100,"sni":"sni.domain","skip-cert-verify":true,"obfs":"123456","alpn":["hysteria"],"udp":true})"},
        {"hysteria", "without a download bandwidth", "hysteria://h1.example:443?auth=a&upmbps=10#h1", "none"},

        {"tuic", "v5 with percent-encoded password",
         "tuic://"
         "c1e6dbe2-f417-4890-994c-9ee15b926597:p%40ss@t.example:443?congestion_control=bbr&alpn=h3&sni=t."
         "example&udp_relay_mode=native&allow_insecure=1#tuic-v5",
         R"({"name":"tuic-v5","type":"tuic","server":"t.example","port":443,"uuid":"c1e6dbe2-f417-4890-994c-9ee15b926597","password":"p@ss","sni":"t.example","alpn":["h3"],"udp-relay-mode":"native","congestion-controller":"bbr","skip-cert-verify":true,"udp":true})"},
        {"tuic", "encoded colon stays in the password",
         "tuic://c1e6dbe2-f417-4890-994c-9ee15b926597:pa%3Ass@t2.example:443#tuic-colon",
         R"({"name":"tuic-colon","type":"tuic","server":"t2.example","port":443,"uuid":"c1e6dbe2-f417-4890-994c-9ee15b926597","password":"pa:ss","udp":true})"},
        {"tuic", "v4 token", "tuic://5f1ecdd5a1c8@t4.example:443?alpn=h3&disable_sni=1#tuic-v4",
         R"({"name":"tuic-v4","type":"tuic","server":"t4.example","port":443,"token":"5f1ecdd5a1c8","alpn":["h3"],"disable-sni":true,"udp":true})"},

        // anytls URI scheme
        {"anytls", "document example", "anytls://letmein@example.com/?sni=real.example.com",
         R"({"name":"节点1","type":"anytls","server":"example.com","port":443,"password":"letmein","sni":"real.example.com","udp":true})"},
        {"anytls", "document example, insecure", "anytls://letmein@example.com/?sni=127.0.0.1&insecure=1",
         R"({"name":"节点1","type":"anytls","server":"example.com","port":443,"password":"letmein","sni":"127.0.0.1","skip-cert-verify":true,"udp":true})"},
        {"anytls",
         "document example, IPv6", "anytls://0fdf77d7-d4ba-455e-9ed9-a98dd6d5489a@[2409:8a71:6a00:1953::615]:8964/?insecure=1", R"({"name":"节点1","type":"anytls","server":"2409:8a71:6a00:1953::615","port":8964,"password":"0fdf77d7-d4ba-455e-9ed9-a98dd6d5489a","skip-cert-verify":true,"udp":true})"},

        {"anytls", "percent-encoded password", "anytls://p%40ss%2Bw@ae.example:8443?sni=s.example#anytls-pct",
         R"({"name":"anytls-pct","type":"anytls","server":"ae.example","port":8443,"password":"p@ss+w","sni":"s.example","udp":true})"},

        {"socks", "base64 user", "socks://dXNlcjpwYXNz@s.example:1080#socks-b64",
         R"({"name":"socks-b64","type":"socks5","server":"s.example","port":1080,"username":"user","password":"pass","udp":true})"},
        {"socks", "socks5 scheme, percent-encoded password", "socks5://user:p%40ss@s5.example:1080#socks5",
         R"({"name":"socks5","type":"socks5","server":"s5.example","port":1080,"username":"user","password":"p@ss","udp":true})"},
        {"socks", "no credentials", "socks://s0.example:1080#socks-anon",
         R"({"name":"socks-anon","type":"socks5","server":"s0.example","port":1080,"udp":true})"},
        {"http", "http proxy", "http://user:pass@h.example:8080#http-proxy",
         R"({"name":"http-proxy","type":"http","server":"h.example","port":8080,"username":"user","password":"pass","udp":true})"},
        {"http", "https proxy", "https://user:pass@hs.example:443?sni=s.example&allowInsecure=1#https-proxy",
         R"({"name":"https-proxy","type":"http","server":"hs.example","port":443,"username":"user","password":"pass","tls":true,"sni":"s.example","skip-cert-verify":true,"udp":true})"},
        {"http", "a web address is not a proxy", "https://t.me/telvo_channel", "none"},
        {"http", "a site without a port is not a proxy", "https://example.com#site", "none"},
    };
    return table;
}

void addRows(const char* scheme) {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("entry");
    for (const Row& r : rows())
        if (QByteArray(r.scheme) == scheme)
            QTest::newRow(r.tag) << r.link << QString::fromUtf8(r.entry);
}

std::optional<Json> entryOf(const QString& link) {
    const QList<ProxyNode> nodes = ProtocolParser::parse(link);
    if (nodes.size() != 1)
        return std::nullopt;
    return ClashProxyMapper::toClashProxy(nodes.front());
}

QString text(const std::optional<Json>& entry) {
    return entry ? QString::fromStdString(entry->dump()) : QStringLiteral("none");
}

// A configuration the stand-in core reads on ports of this run.
QString onFreePorts(QString config, const standin::Ports& ports) {
    config.replace(QRegularExpression(QStringLiteral("(?m)^mixed-port: \\d+$")),
                   QStringLiteral("mixed-port: %1").arg(ports.mixed));
    config.replace(QRegularExpression(QStringLiteral("(?m)^external-controller: .*$")),
                   QStringLiteral("external-controller: 127.0.0.1:%1").arg(ports.controller));
    return config;
}

// The configuration generated from `nodes` must start the stand-in core; its proxies are returned.
Json startCoreWith(const QList<ProxyNode>& nodes) {
    FakeBuilderEnv env;
    ClashConfigService service;
    const QString config = QString::fromUtf8(runTask(service.generateClashConfig(nodes)));
    standin::Process core;
    if (!core.startConfig(onFreePorts(config, standin::freePorts())))
        throw std::runtime_error(
            ("the core refused the configuration: " + core.lines().join('\n') + core.stderrData())
                .toStdString());
    return Yaml::parse(config)["proxies"];
}
} // namespace

class ShareLinkEntryTest : public QObject {
    Q_OBJECT
    void check() {
        QFETCH(QString, link);
        QFETCH(QString, entry);
        LogCapture log;
        const std::optional<Json> actual = entryOf(link);
        QCOMPARE(text(actual),
                 entry == "none" ? entry : QString::fromStdString(Json::parse(entry.toStdString()).dump()));
        if (!actual)
            QVERIFY2(log.contains("跳过核心无法运行的节点") || log.contains("解析返回 null"),
                     qPrintable(log.lines().join('\n')));
        QCOMPARE(log.leaks({link}), QStringList());
    }

private slots:
    void init() { m_store.reset(); }

    void ss_data() { addRows("ss"); }
    void ss() { check(); }
    void vmess_data() { addRows("vmess"); }
    void vmess() { check(); }
    void vless_data() { addRows("vless"); }
    void vless() { check(); }
    void trojan_data() { addRows("trojan"); }
    void trojan() { check(); }
    void hysteria2_data() { addRows("hysteria2"); }
    void hysteria2() { check(); }
    void hysteria_data() { addRows("hysteria"); }
    void hysteria() { check(); }
    void tuic_data() { addRows("tuic"); }
    void tuic() { check(); }
    void anytls_data() { addRows("anytls"); }
    void anytls() { check(); }
    void socks_data() { addRows("socks"); }
    void socks() { check(); }
    void http_data() { addRows("http"); }
    void http() { check(); }

    // Every entry of the tables, written by the builder, is accepted by the stand-in core.
    void tableEntriesStartTheCore() {
        QList<ProxyNode> nodes;
        Json expected = Json::array();
        for (const Row& r : rows()) {
            if (QByteArray(r.entry) == "none")
                continue;
            const QList<ProxyNode> parsed = ProtocolParser::parse(r.link);
            QCOMPARE(parsed.size(), 1);
            // Links without a name would all be "节点1"; scheme and tag make a unique one.
            const QString name = QString::fromUtf8(r.scheme) + ": " + QString::fromUtf8(r.tag);
            nodes << parsed.front().copyWith(name);
            Json e = Json::parse(r.entry);
            e["name"] = name.toStdString();
            expected.push_back(e);
        }
        QCOMPARE(QString::fromStdString(startCoreWith(nodes).dump()),
                 QString::fromStdString(expected.dump()));
    }

    // The merged-nodes path from a subscription's own YAML: protocols without a share-link
    // mapping keep their entries whole; hy2 and the core's own option maps are written as the
    // core reads them.
    void clashYamlEntriesStartTheCore() {
        const QString yaml = QStringLiteral(R"(proxies:
  - {name: WG, type: wireguard, server: wg.example, port: 51820, ip: 10.0.0.2, private-key: "eCtXsJZ27+4PbhDkHnB923tkUn2Gj59wZw5wFA75MnU=", public-key: "Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=", udp: true, mtu: 1408}
  - {name: SOCKS, type: socks5, server: s.example, port: 1080, username: u, password: "123", udp: true}
  - {name: SSR, type: ssr, server: r.example, port: 443, cipher: aes-256-cfb, password: pw, obfs: plain, protocol: origin}
  - name: SNELL
    type: snell
    server: n.example
    port: 44046
    psk: yourpsk
    version: 2
    obfs-opts: {mode: http, host: bing.com}
  - {name: HY2, type: hy2, server: h.example, port: 443, auth: a1}
  - {name: TUIC4, type: tuic, server: t.example, port: 443, token: tk}
  - {name: H2, type: vless, server: v.example, port: 443, uuid: a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11, tls: true, network: h2, h2-opts: {host: v.example, path: /}}
  - {name: UPG, type: vmess, server: u.example, port: 80, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 0, cipher: auto, network: ws, ws-opts: {path: /u, v2ray-http-upgrade: true}}
  - {name: SS-V2, type: ss, server: p.example, port: 443, cipher: aes-128-gcm, password: pw, plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, mux: false}}
  - {name: BOGUS, type: socks, server: b.example, port: 1}
)");
        LogCapture log;
        const QList<ProxyNode> nodes = ProtocolParser::parse(yaml);
        QCOMPARE(nodes.size(), 10);
        const Json proxies = startCoreWith(nodes);
        QVERIFY(log.contains(
            "[ClashConfigService] ⏭️ 跳过核心无法运行的节点: BOGUS (protocol socks)"));
        QCOMPARE(log.leaks({"a1", "yourpsk", "eCtXsJZ27"}), QStringList());
        const Json expected = Json::parse(R"([
{"name":"WG","type":"wireguard","server":"wg.example","port":51820,"ip":"10.0.0.2","private-key":"eCtXsJZ27+4PbhDkHnB923tkUn2Gj59wZw5wFA75MnU=","public-key":"Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=","udp":true,"mtu":1408},
{"name":"SOCKS","type":"socks5","server":"s.example","port":1080,"username":"u","password":"123","udp":true},
{"name":"SSR","type":"ssr","server":"r.example","port":443,"cipher":"aes-256-cfb","password":"pw","obfs":"plain","protocol":"origin"},
{"name":"SNELL","type":"snell","server":"n.example","port":44046,"psk":"yourpsk","version":2,"obfs-opts":{"mode":"http","host":"bing.com"}},
{"name":"HY2","type":"hysteria2","server":"h.example","port":443,"password":"a1","udp":true},
{"name":"TUIC4","type":"tuic","server":"t.example","port":443,"token":"tk","udp":true},
{"name":"H2","type":"vless","server":"v.example","port":443,"uuid":"a2d7b3d0-5c8f-4d7b-9c67-0a8f0e5d1c11","tls":true,"network":"h2","h2-opts":{"host":["v.example"],"path":"/"},"udp":true},
{"name":"UPG","type":"vmess","server":"u.example","port":80,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","network":"ws","ws-opts":{"path":"/u","v2ray-http-upgrade":true},"udp":true},
{"name":"SS-V2","type":"ss","server":"p.example","port":443,"cipher":"aes-128-gcm","password":"pw","plugin":"v2ray-plugin","plugin-opts":{"mode":"websocket","tls":true,"mux":false},"udp":true}
])");
        QCOMPARE(QString::fromStdString(proxies.dump()), QString::fromStdString(expected.dump()));
    }

private:
    FreshSecureStore m_store;
};

TELVO_TEST(ShareLinkEntryTest)
#include "ShareLinkEntryTest.moc"
