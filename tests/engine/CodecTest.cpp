/*
 * Checks the wire format of StandardMethodCodec and the method channels that carry it. The
 * data-driven tests compare what a value decodes to, its exact bytes, the size prefixes around
 * their limits, and the error raised for malformed bytes; the envelope test then wraps values as
 * calls and replies. The remaining tests build an Engine with a host-side and an app-side channel
 * of the same name, set a handler on one side, invoke from the other and wait for the response
 * through runTask. The Engine is declared before the channels that use its messengers, so it is
 * destroyed after them.
 */
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include <BinaryMessenger.h>
#include <MethodChannel.h>
#include <StandardMethodCodec.h>

#include <QTest>

Q_DECLARE_METATYPE(QVariant)

class CodecTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs roundTrip once per row added here. An integer that fits in 32 bits is written
    // as int32 whatever its QVariant type, so the int64 row uses 1 << 40; a small qlonglong would
    // come back as an int and fail the type check.
    void roundTrip_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("null") << QVariant();
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("int32") << QVariant(-123456);
        QTest::newRow("int64") << QVariant(qlonglong(1) << 40);
        QTest::newRow("float64") << QVariant(3.25);
        QTest::newRow("string") << QVariant(QStringLiteral("日志 ✅ text"));
        // Empty but not null: it has to come back as a QString, not as the invalid QVariant of the
        // null row.
        QTest::newRow("empty string") << QVariant(QString(""));
        // The length is given because the data starts with a zero byte; without it QByteArray
        // would stop there and hold nothing.
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3));
        QTest::newRow("int32 list") << QVariant::fromValue(QList<qint32>{1, -2, 3});
        QTest::newRow("int64 list") << QVariant::fromValue(QList<qint64>{qint64(1) << 50, -7});
        QTest::newRow("float64 list") << QVariant::fromValue(QList<double>{0.5, -1.25});
        // With no elements to go by, the tag alone has to tell the decoder which element type to
        // rebuild.
        QTest::newRow("empty int32 list") << QVariant::fromValue(QList<qint32>{});
        QTest::newRow("empty float64 list") << QVariant::fromValue(QList<double>{});
        QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QVariant(), true});
        QTest::newRow("map") << QVariant(QVariantMap{
            {"host", "127.0.0.1"}, {"port", 7890}, {"nested", QVariantMap{{"k", QVariantList{1.5}}}}});
    }
    void roundTrip() {
        QFETCH(QVariant, value);
        const QVariant back = StandardMethodCodec::decodeValue(StandardMethodCodec::encodeValue(value));
        // QVariant's == converts between number types, so an int 1 equals a qlonglong 1. Comparing
        // the types as well catches a value that comes back equal but in another type.
        QCOMPARE(back.metaType(), value.metaType());
        QCOMPARE(back, value);
    }

    // Pins the layout itself, which a round trip cannot do: an encoder and a decoder that share a
    // mistake still agree. A value is a type tag and then its payload, numbers little-endian, so
    // int32 1 is 03 and then 01 00 00 00.
    void exactBytes_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("null") << QVariant() << QByteArray::fromHex("00");
        QTest::newRow("int32 1") << QVariant(1) << QByteArray::fromHex("0301000000");
        // The width follows the value, not the QVariant's type: -1 fits in 32 bits, so it takes
        // tag 03 and four bytes.
        QTest::newRow("int fits int32 as int64 input")
            << QVariant(qlonglong(-1)) << QByteArray::fromHex("03ffffffff");
        // 2^32 is too large for int32, so it takes tag 04 and eight bytes, with the 01 in the
        // fifth.
        QTest::newRow("int64") << QVariant(qlonglong(0x100000000LL))
                               << QByteArray::fromHex("040000000001000000");
        // float64 is aligned to 8 from the start of the message: tag + 7 pad bytes
        QTest::newRow("float64") << QVariant(1.0) << QByteArray::fromHex("0600000000000000000000000000f03f");
        QTest::newRow("string") << QVariant(QStringLiteral("hi")) << QByteArray::fromHex("07026869");
        // int32 list: tag, size, pad to 4
        QTest::newRow("int32 list") << QVariant::fromValue(QList<qint32>{1})
                                    << QByteArray::fromHex("0901000001000000");
        // float64 list: tag, size, pad to 8
        QTest::newRow("float64 list") << QVariant::fromValue(QList<double>{1.0})
                                      << QByteArray::fromHex("0b01000000000000000000000000f03f");
        // Reads as map tag 0d, count 1, the key as a tagged string (07 01 61), then list tag 0c,
        // count 1, and 01 for true.
        QTest::newRow("list in map") << QVariant(QVariantMap{{"a", QVariantList{true}}})
                                     << QByteArray::fromHex("0d010701610c0101");
    }
    void exactBytes() {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(StandardMethodCodec::encodeValue(value).toHex(), expected.toHex());
    }

    // The rows sit at the points where the prefix changes width. Up to 253 the size is a single
    // byte; fe announces two bytes and ff four, both little-endian. So 253 is fd, 254 is fe fe 00
    // and 65536 is ff 00 00 01 00, after the byte-array tag 08.
    void sizePrefixes_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("253") << 253 << QByteArray::fromHex("08fd");
        QTest::newRow("254") << 254 << QByteArray::fromHex("08fefe00");
        QTest::newRow("255") << 255 << QByteArray::fromHex("08feff00");
        QTest::newRow("65535") << 65535 << QByteArray::fromHex("08feffff");
        QTest::newRow("65536") << 65536 << QByteArray::fromHex("08ff00000100");
    }
    void sizePrefixes() {
        QFETCH(int, length);
        QFETCH(QByteArray, prefix);
        const QByteArray payload(length, 'x');
        const QByteArray bytes = StandardMethodCodec::encodeValue(payload);
        QCOMPARE(bytes.left(prefix.size()).toHex(), prefix.toHex());
        // Leaves no room for padding or a trailer: 254 bytes of payload after a four-byte prefix
        // make 258.
        QCOMPARE(bytes.size(), prefix.size() + length);
        QCOMPARE(StandardMethodCodec::decodeValue(bytes).toByteArray(), payload);
    }

    // The rows, in order: tag 03 with two of its four bytes, a tag the codec does not know, a
    // string that claims 5 bytes and has 3, a list whose count reads 0x7fffffff with no elements
    // behind it, and a complete null with one byte left over.
    void corruptInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("truncated int32") << QByteArray::fromHex("030100");
        QTest::newRow("unknown tag") << QByteArray::fromHex("63");
        QTest::newRow("string longer than data") << QByteArray::fromHex("0705616263");
        QTest::newRow("huge list count") << QByteArray::fromHex("0cffffffff7f");
        QTest::newRow("trailing bytes") << QByteArray::fromHex("0000");
    }
    void corruptInput() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeValue(bytes));
    }

    void envelopes() {
        const MethodCall call{"tcpPing", QVariantMap{{"host", "h"}, {"port", 80}, {"timeoutMs", 1000}}};
        const MethodCall back =
            StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
        QCOMPARE(back.method, call.method);
        QCOMPARE(back.arguments, call.arguments);

        QCOMPARE(StandardMethodCodec::encodeSuccessEnvelope(true).toHex(), QByteArray("0001"));
        // An error envelope is 01, then code, message and details as three encoded values. The
        // code is 07 09 and nine letters, the message 07 0e and fourteen, and the empty details
        // become the null byte 00.
        const QByteArray err = StandardMethodCodec::encodeErrorEnvelope("cancelled", "user cancelled", {});
        QCOMPARE(err.toHex(), QByteArray("010709") + QByteArray("cancelled").toHex() + QByteArray("070e") +
                                  QByteArray("user cancelled").toHex() + QByteArray("00"));
        const MethodResponse r = StandardMethodCodec::decodeEnvelope(err);
        QCOMPARE(r.kind, MethodResponse::Kind::error);
        QCOMPARE(r.errorCode, QStringLiteral("cancelled"));
        QCOMPARE(r.errorMessage, QStringLiteral("user cancelled"));
        // An empty reply means notImplemented, which keeps it distinct from a success envelope,
        // whose first byte is 00.
        QCOMPARE(StandardMethodCodec::decodeEnvelope({}).kind, MethodResponse::Kind::notImplemented);

        // Hashes and string lists travel as the map and list they hold, nothing dropped.
        QCOMPARE(StandardMethodCodec::encodeValue(QVariantHash{{"port", 80}, {"host", "h"}}).toHex(),
                 StandardMethodCodec::encodeValue(QVariantMap{{"port", 80}, {"host", "h"}}).toHex());
        QCOMPARE(StandardMethodCodec::encodeValue(QStringList{"a", "b"}).toHex(),
                 StandardMethodCodec::encodeValue(QVariantList{"a", "b"}).toHex());
    }

    void channelAcrossEngine() {
        Engine engine;
        MethodChannel hostSide(engine.hostMessenger(), "io.telvo.app/privileged_proxy");
        MethodChannel appSide(engine.appMessenger(), "io.telvo.app/privileged_proxy");
        QVariantMap seen;
        hostSide.setMethodCallHandler([&](const MethodCall& call, MethodChannel::ReplyFn reply) {
            seen = call.arguments.toMap();
            if (call.method == "setProxyElevated")
                reply(MethodResponse::error("cancelled", "User cancelled"));
            else
                reply(MethodResponse::notImplemented());
        });
        const MethodResponse r =
            runTask(appSide.invokeMethod("setProxyElevated", QVariantMap{{"port", 7890}}));
        QCOMPARE(r.kind, MethodResponse::Kind::error);
        QCOMPARE(r.errorCode, QStringLiteral("cancelled"));
        // The handler overwrites seen on each call, so the port has to be checked before the next
        // invoke.
        QCOMPARE(seen.value("port").toInt(), 7890);
        QCOMPARE(runTask(appSide.invokeMethod("nope")).kind, MethodResponse::Kind::notImplemented);

        // A channel without any handler answers notImplemented rather than hanging.
        MethodChannel silent(engine.appMessenger(), "io.telvo.app/none");
        QCOMPARE(runTask(silent.invokeMethod("x")).kind, MethodResponse::Kind::notImplemented);

        // Coroutine handlers on the App side answer the host.
        appSide.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResponse> {
            // The call is taken by value, so it is copied into the coroutine's frame and would
            // stay valid if the handler suspended before answering.
            co_return MethodResponse::success(call.arguments.toMap().value("n").toInt() * 2);
        });
        const MethodResponse doubled = runTask(hostSide.invokeMethod("double", QVariantMap{{"n", 21}}));
        QVERIFY(doubled.isSuccess());
        QCOMPARE(doubled.result.toInt(), 42);
    }

    void handlerMayRemoveItselfWhileRunning() {
        Engine engine;
        MethodChannel hostSide(engine.hostMessenger(), "io.telvo.test/once");
        MethodChannel appSide(engine.appMessenger(), "io.telvo.test/once");
        // Held by value in the handler, so it lives only as long as the handler does.
        const std::string answer = QByteArray(40, 'x').toStdString();
        // At 40 characters the string is too long for the in-object buffer of the common standard
        // libraries, so the handler's copy owns heap memory that goes when the handler is
        // destroyed.
        hostSide.setMethodCallHandler([&hostSide, answer](const MethodCall&, MethodChannel::ReplyFn reply) {
            hostSide.clearMethodCallHandler(); // a one-shot handler
            // Reads the captured answer after the handler has been cleared, so the channel must
            // keep the running handler alive until it returns.
            reply(MethodResponse::success(QString::fromStdString(answer)));
        });
        const MethodResponse first = runTask(appSide.invokeMethod("once"));
        QVERIFY(first.isSuccess());
        QCOMPARE(first.result.toString(), QString(40, QLatin1Char('x')));
        // The second call finds no handler, which shows that clearing it from inside took effect.
        QCOMPARE(runTask(appSide.invokeMethod("once")).kind, MethodResponse::Kind::notImplemented);
    }

    void droppedReplyResolvesAsAnError() {
        Engine engine;
        MethodChannel hostSide(engine.hostMessenger(), "io.telvo.test/drop");
        MethodChannel appSide(engine.appMessenger(), "io.telvo.test/drop");
        // A handler that loses the call without answering it.
        hostSide.setMethodCallHandler([](const MethodCall&, MethodChannel::ReplyFn) {});
        // The handler returns without calling its reply, so the channel itself has to supply the
        // no_reply error; otherwise the caller would wait with nothing to wake it.
        const MethodResponse r = runTask(appSide.invokeMethod("lost"));
        QCOMPARE(r.kind, MethodResponse::Kind::error);
        QCOMPARE(r.errorCode, QStringLiteral("no_reply"));

        // One that throws answers the caller with the error instead of ending the process.
        hostSide.setMethodCallHandler([](const MethodCall&, MethodChannel::ReplyFn) {
            throw std::runtime_error("helper script missing");
        });
        const MethodResponse thrown = runTask(appSide.invokeMethod("throws"));
        QCOMPARE(thrown.kind, MethodResponse::Kind::error);
        // The exception's what() text reaches the caller as the error message.
        QCOMPARE(thrown.errorMessage, QStringLiteral("helper script missing"));
    }
};

TELVO_TEST(CodecTest)
#include "CodecTest.moc"
