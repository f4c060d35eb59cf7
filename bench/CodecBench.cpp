/*
 * Times StandardMethodCodec turning one large nested map into bytes and back, with QDataStream
 * doing the same two jobs for comparison. All four benchmarks take their input from bigMap() and
 * prepare it before the timed loop, so a pass covers the conversion and the freeing of its result.
 */
#include <StandardMethodCodec.h>

#include <benchmark/benchmark.h>

#include <QDataStream>
#include <QIODevice>

// A map of about 1 MiB: 8,192 entries, each a string key and a small map with a 100-byte text.
static QVariantMap bigMap() {
    QVariantMap map;
    // One implicitly shared string serves all entries, yet each encoding writes it out 8,192
    // times, about 0.8 MB of text.
    const QString text(100, QLatin1Char('n'));
    for (int i = 0; i < 8192; ++i)
        map.insert(QStringLiteral("node-%1").arg(i),
                   QVariantMap{{"name", text}, {"port", i}, {"delay", 12.5}});
    return map;
}

static void BM_EncodeMap1MiB(benchmark::State& state) {
    const QVariantMap map = bigMap();
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out = StandardMethodCodec::encodeValue(map);
        // Overwritten on each pass, so the counter shows the size of one encoding, not a sum.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeMap1MiB)->Unit(benchmark::kMillisecond);

static void BM_DecodeMap1MiB(benchmark::State& state) {
    const QByteArray encoded = StandardMethodCodec::encodeValue(bigMap());
    for (auto _ : state) {
        QVariant v = StandardMethodCodec::decodeValue(encoded);
        benchmark::DoNotOptimize(v);
    }
    state.counters["bytes"] = double(encoded.size());
}
BENCHMARK(BM_DecodeMap1MiB)->Unit(benchmark::kMillisecond);

// The peers: Qt's own binary form of the same map, through QDataStream.
static void BM_DataStreamWriteMap1MiB(benchmark::State& state) {
    const QVariantMap map = bigMap();
    for (auto _ : state) {
        // Starts empty on each pass, so growing the buffer is timed too.
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream << map;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DataStreamWriteMap1MiB)->Unit(benchmark::kMillisecond);

static void BM_DataStreamReadMap1MiB(benchmark::State& state) {
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << bigMap();
    }
    for (auto _ : state) {
        // A new stream starts at offset 0; a reused one would already be at its end.
        QDataStream stream(bytes);
        QVariantMap map;
        stream >> map;
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_DataStreamReadMap1MiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
