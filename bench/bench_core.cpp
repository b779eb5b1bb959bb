// Core services: the JSON reader on a server list of about 2 MB beside Qt's own
// reader on the same bytes, and the stored-value cipher on a 200 KB text.

#include "benchspread.h"
#include "core/credentialcipher.h"
#include "core/json.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QString>
#include <QVariant>

#include <benchmark/benchmark.h>

namespace {

// A document shaped like the service's server list: regions, then locations
// with their hosts, ports and a few numbers, until it reaches about 2 MB.
QByteArray serverListDocument()
{
    static const QByteArray doc = [] {
        const char *countries[] = { "nl", "de", "us", "gb", "fr", "jp", "ca", "se", "ch", "sg" };
        QByteArray out = "{\"regions\":[";
        for (int r = 0; r < 8; ++r)
            out += (r ? "," : "") + QByteArray("{\"id\":") + QByteArray::number(r + 1)
                + ",\"name\":\"Region " + QByteArray::number(r + 1) + "\"}";
        out += "],\"locations\":[";
        for (int i = 0; out.size() < 2 * 1024 * 1024 - 600; ++i) {
            const QByteArray n = QByteArray::number(i);
            const QByteArray cc = countries[i % 10];
            out += (i ? ",\n" : "") + QByteArray("{\"id\":") + n + ",\"code\":\"" + cc + n
                + "\",\"name\":\"" + cc.toUpper() + " Server " + n + "\",\"caption\":\"City " + n
                + ", \\\"Centre\\\"\",\"host\":\"" + cc + n + ".vpn.example.net\",\"remoteId\":\""
                + cc + n + ".ike.example.net\",\"country\":\"" + cc + "\",\"city\":\"City " + n
                + "\",\"region\":" + QByteArray::number(i % 8 + 1)
                + ",\"type\":" + QByteArray::number(i % 2)
                + ",\"load\":" + QByteArray::number((i % 100) / 100.0 + 0.005)
                + ",\"lat\":" + QByteArray::number(40.0 + (i % 50) * 0.37)
                + ",\"lon\":" + QByteArray::number(-70.0 + (i % 90) * 1.13)
                + ",\"premium\":" + (i % 3 ? "true" : "false")
                + ",\"ports\":[\"UDP-1194\",\"UDP-4431\",\"TCP-443\",\"TCP-1995\"],"
                  "\"features\":{\"xor\":"
                + (i % 5 ? "false" : "true") + ",\"v2ray\":true,\"note\":null}}";
        }
        out += "]}";
        return out;
    }();
    return doc;
}

// Our reader and QJsonDocument (to QVariant, as ours gives) on the same 2 MB, alternating in
// pairs within this process, which goes first taking turns, so that both see the process and
// the machine in the same state: run as two separate blocks, whichever ran first paid for
// warming the allocator and the caches, and their ratio moved by half from one full run to the
// next. The figure is the median of the pairs' ratios, our time over Qt's (below 1: ours is
// faster), with its spread; the first pair is not counted.
void BM_JsonParseServerList(benchmark::State &state)
{
    const QByteArray bytes = serverListDocument();
    const auto ours = [&bytes] {
        QElapsedTimer timer;
        timer.start();
        bool ok = false;
        QVariant tree = Json::parse(QString::fromUtf8(bytes), ok);
        benchmark::DoNotOptimize(tree);
        return ok ? timer.nsecsElapsed() / 1e6 : -1.0;
    };
    const auto qt = [&bytes] {
        QElapsedTimer timer;
        timer.start();
        QVariant tree = QJsonDocument::fromJson(bytes).toVariant();
        benchmark::DoNotOptimize(tree);
        return tree.isValid() ? timer.nsecsElapsed() / 1e6 : -1.0;
    };
    QVector<double> oursMs, qtMs, ratios;
    int pair = -1; // the first pair is not counted
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        if (pair % 2 == 0) {
            a = ours();
            b = qt();
        } else {
            b = qt();
            a = ours();
        }
        if (a < 0 || b < 0) {
            state.SkipWithError("parse failed");
            return;
        }
        state.SetIterationTime(a / 1000);
        if (pair++ < 0)
            continue;
        oursMs << a;
        qtMs << b;
        ratios << a / b;
    }
    const double mb = bytes.size() / 1e6;
    QVector<double> oursRate, qtRate;
    for (int i = 0; i < oursMs.size(); ++i) {
        oursRate << mb / (oursMs.at(i) / 1000);
        qtRate << mb / (qtMs.at(i) / 1000);
    }
    reportSpread(state, "ratio", ratios);
    reportQuartiles(state, "ratio", ratios);
    reportSpread(state, "zavix_ms", oursMs);
    reportSpread(state, "qjsondocument_ms", qtMs);
    reportSpread(state, "zavix_mb_s", oursRate);
    reportSpread(state, "qjsondocument_mb_s", qtRate);
    labelEveryRatio(state, "pair ratios", ratios);
}
BENCHMARK(BM_JsonParseServerList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(32);

QString cipherText200k()
{
    static const QString text = [] {
        QString t;
        for (int i = 0; t.size() < 200 * 1024; ++i)
            t += QStringLiteral(
                "{\"code\":\"nl%1\",\"host\":\"nl%1.vpn.example.net\",\"load\":%2}\n")
                     .arg(i)
                     .arg((i * 37) % 100);
        t.truncate(200 * 1024);
        return t;
    }();
    return text;
}

// The settings store's modes: always compressed, SHA-1 digest.
CredentialCipher storeCipher()
{
    CredentialCipher cipher(0x0123456789abcdefULL);
    cipher.setCompressionMode(CredentialCipher::CompressionMode_Always);
    cipher.setIntegrityMode(CredentialCipher::IntegrityMode_Hash);
    return cipher;
}

void BM_CipherEncrypt200k(benchmark::State &state)
{
    const QString text = cipherText200k();
    CredentialCipher cipher = storeCipher();
    for (auto _ : state) {
        QString out = cipher.encryptToString(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_CipherEncrypt200k)->Unit(benchmark::kMicrosecond);

void BM_CipherDecrypt200k(benchmark::State &state)
{
    const QString text = cipherText200k();
    CredentialCipher cipher = storeCipher();
    const QString stored = cipher.encryptToString(text);
    for (auto _ : state) {
        QString out = cipher.decryptToString(stored);
        benchmark::DoNotOptimize(out);
        if (cipher.lastError() != CredentialCipher::CipherError_None)
            state.SkipWithError("decrypt failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_CipherDecrypt200k)->Unit(benchmark::kMicrosecond);

} // namespace
