#include "BenchSupport.h"

#include "base/AllocatorArenas.h"
#include "base/AppLog.h"
#include "subscription/ProtocolParser.h"

#include "base/YamlReader.h"
#include <benchmark/benchmark.h>

#include <yaml.h>
#ifdef TELVO_HAVE_YAML_CPP
#include <yaml-cpp/yaml.h>
#endif

#include <QStringList>

// Share links cycling through every scheme, with the option forms real subscriptions use.
// With `destroy` the result is freed inside the timing, as the caller's list is when replaced;
// without, the parse alone is measured.
static void parseText(benchmark::State& state, const QString& text, bool destroy) {
    setAppLogSink({});
    qsizetype count = 0;
    for (auto _ : state) {
        auto nodes = ProtocolParser::parse(text);
        count = nodes.size();
        benchmark::DoNotOptimize(nodes);
        if (!destroy)
            state.PauseTiming();
        { auto gone = std::move(nodes); }
        if (!destroy)
            state.ResumeTiming();
    }
    state.counters["nodes"] = double(count);
    state.counters["MB"] = double(text.toUtf8().size()) / 1e6;
}

static void countsAndDestroy(benchmark::internal::Benchmark* b) {
    b->ArgNames({"nodes", "destroy"})
        ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
        ->Unit(benchmark::kMillisecond);
}

static void BM_ParseShareLinks(benchmark::State& state) {
    parseText(state, bench::shareLinks(int(state.range(0))), state.range(1) != 0);
}
BENCHMARK(BM_ParseShareLinks)->Apply(countsAndDestroy);

// The peer of both: each line cut out and held as one text, the least a list of nodes made from
// the same links holds, freed inside the timing as the parse's result is.
static void BM_LinesAsTexts(benchmark::State& state) {
    const QString text = bench::shareLinks(int(state.range(0)));
    for (auto _ : state) {
        const QByteArray bytes = text.toUtf8();
        QList<QString> lines;
        for (QByteArrayView rest(bytes); !rest.isEmpty();) {
            const qsizetype nl = rest.indexOf('\n');
            lines.append(QString::fromUtf8(rest.first(nl < 0 ? rest.size() : nl)));
            rest = nl < 0 ? QByteArrayView() : rest.sliced(nl + 1);
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_LinesAsTexts)->ArgName("nodes")->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_ParseClashYaml(benchmark::State& state) {
    parseText(state, bench::clashYaml(int(state.range(0))), state.range(1) != 0);
}
BENCHMARK(BM_ParseClashYaml)->Apply(countsAndDestroy);

static void nodeCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("nodes")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// The reader alone: the document into Json, kept and destroyed outside the timing.
static void BM_YamlReader(benchmark::State& state) {
    const std::string text = bench::clashYaml(int(state.range(0))).toStdString();
    for (auto _ : state) {
        Json doc = yamlread::parse(text);
        state.PauseTiming();
        { Json gone = std::move(doc); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_YamlReader)->Apply(nodeCounts);

// The peer: libyaml's bare event parse of the same text, building nothing.
static void BM_LibyamlEvents(benchmark::State& state) {
    const std::string text = bench::clashYaml(int(state.range(0))).toStdString();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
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
BENCHMARK(BM_LibyamlEvents)->Apply(nodeCounts);

#ifdef TELVO_HAVE_YAML_CPP
// A reference: yaml-cpp's own load of the same document.
static void BM_YamlCppLoad(benchmark::State& state) {
    const std::string text = bench::clashYaml(int(state.range(0))).toStdString();
    for (auto _ : state) {
        YAML::Node doc = YAML::Load(text);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_YamlCppLoad)->Apply(nodeCounts);
#endif

int main(int argc, char** argv) {
    // The allocator as the application sets it up: a large list is parsed on several workers.
    limitAllocatorArenas();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
