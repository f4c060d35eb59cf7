#include "base/AppLog.h"
#include "subscription/ProtocolParser.h"

#include <benchmark/benchmark.h>
#include "base/YamlReader.h"

#include <yaml.h>
#ifdef TELVO_HAVE_YAML_CPP
#include <yaml-cpp/yaml.h>
#endif

#include <QStringList>

// 10,000 share links cycling through every scheme, with the option forms real subscriptions use.
static QString mixedLinks() {
    QStringList lines;
    for (int i = 0; i < 10000; ++i) {
        const QString n = QString::number(i);
        switch (i % 8) {
        case 0:
            lines << "ss://" + QString::fromLatin1(QByteArray("aes-256-gcm:pw" + n.toLatin1()).toBase64()) +
                         "@ss" + n + ".example.com:8388#%E9%A6%99%E6%B8%AF%20" + n;
            break;
        case 1: {
            const QByteArray body =
                "{\"v\":\"2\",\"ps\":\"VM " + n.toLatin1() + "\",\"add\":\"vm" + n.toLatin1() +
                ".example.com\",\"port\":\"443\",\"id\":\"b831381d-6324-4d53-ad4f-8cda48b30811\","
                "\"aid\":\"0\",\"net\":\"ws\",\"type\":\"none\",\"host\":\"cdn.example.com\","
                "\"path\":\"/ws\",\"tls\":\"tls\",\"sni\":\"cdn.example.com\"}";
            lines << "vmess://" + QString::fromLatin1(body.toBase64());
            break;
        }
        case 2:
            lines << "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vl" + n +
                         ".example.com:443?encryption=none&security=reality&sni=www.microsoft.com&fp=chrome"
                         "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=tcp"
                         "&flow=xtls-rprx-vision#VL%20" +
                         n;
            break;
        case 3:
            lines << "trojan://password" + n + "@tj" + n +
                         ".example.com:443?sni=tj.example.com&type=ws&path=%2Fws"
                         "&host=tj.example.com#TJ%20" +
                         n;
            break;
        case 4:
            lines << "hysteria2://secret" + n + "@hy" + n +
                         ".example.com:8443?sni=hy.example.com&obfs=salamander&obfs-password=x&insecure=1#"
                         "HY2%20" +
                         n;
            break;
        case 5:
            lines << "hysteria://hs" + n +
                         ".example.com:1234?auth=a&peer=p.example.com&upmbps=50&downmbps=100#H" + n;
            break;
        case 6:
            lines << "tuic://uuid:pw@tu" + n + ".example.com:443?congestion_control=bbr&alpn=h3#TU%20" + n;
            break;
        default:
            lines << "anytls://pw@at" + n + ".example.com:443?sni=at.example.com&insecure=1#AT%20" + n;
            break;
        }
    }
    return lines.join('\n');
}

static QString clashYaml() {
    QString yaml = QStringLiteral("mixed-port: 7890\nmode: rule\nproxies:\n");
    for (int i = 0; i < 10000; ++i) {
        const QString n = QString::number(i);
        if (i % 2 == 0)
            yaml += "  - name: \"节点 " + n + "\"\n    type: vless\n    server: v" + n +
                    ".example.com\n    port: 443\n    uuid: b831381d-6324-4d53-ad4f-8cda48b30811\n"
                    "    network: ws\n    tls: true\n    udp: true\n    servername: cdn.example.com\n"
                    "    client-fingerprint: chrome\n    ws-opts:\n      path: /ws\n      headers:\n"
                    "        Host: cdn.example.com\n";
        else
            yaml += "  - {name: 'SS " + n + "', type: ss, server: s" + n +
                    ".example.com, port: 8388, cipher: aes-256-gcm, password: pw" + n + ", udp: true}\n";
    }
    yaml +=
        "proxy-groups:\n  - name: telvo\n    type: select\n    proxies: [DIRECT]\nrules:\n  - MATCH,telvo\n";
    return yaml;
}

static void parseText(benchmark::State& state, const QString& text) {
    setAppLogSink({});
    qsizetype count = 0;
    for (auto _ : state) {
        auto nodes = ProtocolParser::parse(text);
        count = nodes.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = double(count);
}

static void BM_ParseShareLinks10k(benchmark::State& state) { parseText(state, mixedLinks()); }
BENCHMARK(BM_ParseShareLinks10k)->Unit(benchmark::kMillisecond);

static void BM_ParseClashYaml10k(benchmark::State& state) { parseText(state, clashYaml()); }
BENCHMARK(BM_ParseClashYaml10k)->Unit(benchmark::kMillisecond);

// The reader alone: the document into Json, kept and destroyed outside the timing.
static void BM_YamlReader10k(benchmark::State& state) {
    const std::string text = clashYaml().toStdString();
    for (auto _ : state) {
        Json doc = yamlread::parse(text);
        state.PauseTiming();
        { Json gone = std::move(doc); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_YamlReader10k)->Unit(benchmark::kMillisecond);

// The peer: libyaml's bare event parse of the same text, building nothing.
static void BM_LibyamlEvents10k(benchmark::State& state) {
    const std::string text = clashYaml().toStdString();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        size_t events = 0;
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event))
                break;
            const bool end = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            ++events;
            if (end)
                break;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_LibyamlEvents10k)->Unit(benchmark::kMillisecond);

#ifdef TELVO_HAVE_YAML_CPP
// A reference: yaml-cpp's own load of the same document.
static void BM_YamlCppLoad10k(benchmark::State& state) {
    const std::string text = clashYaml().toStdString();
    for (auto _ : state) {
        YAML::Node doc = YAML::Load(text);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_YamlCppLoad10k)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
