// The real netcheckctl with the real worker and with false ones.

#include "dump/Recording.h"
#include "parent/Run.h"
#include "tests/support/Case.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace support;
using testing::AllOf;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using Arguments = std::vector<std::string>;

const std::string discard = "tcp://127.0.0.1:9";

std::string target(std::uint16_t port, const std::string& query = "")
{
    return "tcp://127.0.0.1:" + std::to_string(port) + query;
}

// A netcheckctl that runs.
class Program : public Process {
public:
    explicit Program(const Arguments& arguments)
        : Process({.program = NETCHECKCTL, .arguments = arguments, .input = Channel::nullDevice})
    {}
    // On a terminal, which shows standard error, too.
    Program(const Arguments& arguments, const Arguments& environment)
        : Process({.program = NETCHECKCTL,
                   .arguments = arguments,
                   .environment = environment,
                   .input = Channel::nullDevice,
                   .output = Channel::terminal,
                   .error = Channel::asOutput})
    {}
};

// "netcheckctl check" with these arguments, to its end.
ProcessEnd check(Arguments arguments)
{
    arguments.insert(arguments.begin(), "check");
    return Program(arguments).waitForEnd();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        all.push_back(line);
    return all;
}

// The words of a row, without those of the target.
std::string rowOf(const std::string& output, const std::string& target)
{
    for (const std::string& line : lines(output)) {
        if (line.starts_with(target + " "))
            return line.substr(line.find_first_not_of(' ', target.size()));
    }
    return "no row of " + target + " in:\n" + output;
}

// A worker that is a shell script, in a directory of its own with a file of frames.
class FalseWorker {
public:
    explicit FalseWorker(const std::string& text, const std::string& frames = "")
    {
        std::ofstream(path()) << "#!/bin/sh\ncd " << directory.path("") << "\n" << text << "\n";
        chmod(path().c_str(), 0755);
        std::ofstream(file("frames")) << frames;
    }
    std::string file(const std::string& name) const { return directory.path(name); }
    std::string path() const { return file("worker"); }

private:
    TemporaryDirectory directory;
};

std::string okResult(std::uint32_t id)
{
    return CheckResult{.ctime = 1, .check_id = {id}, .replytime = 3}.encode();
}

TEST(Netcheckctl, TellsGoodAndBadServicesApart)
{
    ScriptedServer good(Script{});
    ScriptedServer slow({step::pause(std::chrono::milliseconds(60))});
    ScriptedServer rude({step::expectEnd(), step::reset()});
    const RefusingPort refused;
    const std::string well = target(good.port());
    const std::string late = target(slow.port());
    const std::string bad = target(refused.port());
    const struct {
        Arguments arguments;
        const char* row;  // of the last argument
        int code;
    } cases[] = {
        {{well}, "OK +[0-9]+ ms", 0},
        {{well + "?connClose=false"}, "OK +[0-9]+ ms", 0},
        {{"--warn", "20", late}, "WARNING +[0-9]+ ms  slower than 20 ms", 1},
        {{"--warn", "10", "--alert", "20", late}, "ALERT +[0-9]+ ms  slower than 20 ms", 2},
        {{target(rude.port())}, "CLOSE FAILED +-  the connection broke before the .*", 2},
        {{well, "tcp://a..b:1"}, "RESOLVE FAILED +-  .+", 3},
        {{well, "tcp://a..b:1", bad}, "CONNECT FAILED +-  no connection could be made", 2},
    };
    for (const auto& one : cases) {
        runCase(one.row, [&] {
            const ProcessEnd end = check(one.arguments);
            EXPECT_THAT(rowOf(end.output, one.arguments.back()), MatchesRegex(one.row));
            EXPECT_EQ(end.code, one.code);
            EXPECT_EQ(end.errors, "");
        });
    }
}

TEST(Netcheckctl, StartsNothingOnBadArguments)
{
    const std::string good = "tcp://h:1";
    const struct {
        Arguments arguments;
        const char* errors;  // a part of them
    } cases[] = {
        {{}, "netcheckctl: TARGET is required\n"},
        {{"htp://u:hush@a", good, "tcp://h", "\x1b[31m"},
         "netcheckctl: htp://u:***@a: unknown kind of target 'htp'; known kinds: tcp, dns, smtp, "
         "ftp, http, https, pop3, pop3s, imap, imaps\n"
         "netcheckctl: tcp://h: no port; form: tcp://HOST:PORT[?connClose=true|false]\n"
         "netcheckctl: \\x1b[31m: no kind of target in front; known kinds: "},
        {{"--status-regex", "[", "http://h"}, "--status-regex: '[': brackets ([ ]) not balanced\n"},
        {{"--warn", "-5", good},
         "netcheckctl: --warn: '-5' is no number of milliseconds from 0 to 2147483647\n"},
        {{"--alert", "1s", good}, "--alert: '1s' is no number of milliseconds"},
        {{"--alert", "2147483648", good}, "'2147483648' is no number"},
        {{"--interval", ".", good}, "--interval: '.' is no number"},
        {{"--interval", "1000001", good}, "'1000001' is no number of seconds from 0 to 1000000"},
        {{"--format", "xml", good}, "--format: 'xml' is none of table, json, plugin"},
        {{"--warn", "11", "--alert", "10", good}, "so there could never be a WARNING"},
        {{"--format", "plugin", "--repeat", "2", good}, "--format plugin makes one round"},
        {{"--record", "/no/it", good}, "the recording /no/it can't be created: No such file or "},
    };
    const FalseWorker worker("touch mark");
    for (const auto& one : cases) {
        runCase(one.errors, [&] {
            Arguments arguments = one.arguments;
            arguments.insert(arguments.begin(), {"--worker", worker.path()});
            const ProcessEnd end = check(arguments);
            EXPECT_THAT(end.errors, HasSubstr(one.errors));
            EXPECT_EQ(end.output, "");
            EXPECT_EQ(end.code, 3);
            EXPECT_FALSE(std::filesystem::exists(worker.file("mark")));
        });
    }
    // The caller of a plugin reads standard output.
    const ProcessEnd plugin = check({"--format", "plugin", "tcp://y"});
    EXPECT_EQ(plugin.output, "NETCHECK UNKNOWN - tcp://y: no port; form: "
                             "tcp://HOST:PORT[?connClose=true/false]\n");
    EXPECT_EQ(plugin.code, 3);
}

TEST(Netcheckctl, ReportsADeadWorkerAndTriesOnceMore)
{
    const std::string sent = "was stopped: it sent ";
    const std::string exception = frameHeader(195, 0, 0, 1) + Encoder().text("why").bytes();
    const std::string wrong = sent + "what no worker sends, event number ";
    const struct {
        const char* script;
        std::string frames;
        std::string ending;    // of "the worker "
        Arguments words = {};  // the last ones, as they are shown
    } cases[] = {
        {"echo one >&2; printf 'two\\033[2J' >&2; exit 3",
         "",
         "ended with exit code 3",
         {"one", "two\\x1b[2J"}},
        {"seq 3000 >&2; exit 1",
         "",
         "ended with exit code 1",
         {"2993", "2994", "2995", "2996", "2997", "2998", "2999", "3000"}},
        {"kill -ABRT $$", "", "was killed by signal 6 (SIGABRT)"},
        {"echo this is no event at all; exec sleep 1000", "", wrong + "1936287860"},
        {"cat frames; exec sleep 1000", frameHeader(134, 0, 0, 0), wrong + "134"},
        {"cat frames; exec sleep 1000", okResult(4711), sent + "a result that nothing waits for"},
        {"cat frames; exec sleep 1000", exception, sent + "the exception \"why\""},
        {"exec >&-; exec sleep 1000", "", "was stopped: it closed its output and went on"},
        // The child holds the pipes, as long as the test at the most.
        {"sleep 60 & exit 7", "", "ended with exit code 7"},
    };
    for (const auto& one : cases) {
        runCase(one.ending, [&] {
            const FalseWorker worker(std::string("echo >> starts\n") + one.script, one.frames);
            std::string report = "netcheckctl: the worker " + one.ending;
            report += one.words.empty() ? "\n" : "; its last words:\n";
            for (const std::string& line : one.words)
                report.append("    ").append(line).append("\n");
            const ProcessEnd end = check({"--worker", worker.path(), discard});
            std::string twice = report;
            twice.append("netcheckctl: 1 check in progress is sent again to a new worker\n");
            EXPECT_EQ(end.errors, twice.append(report));
            EXPECT_EQ(std::filesystem::file_size(worker.file("starts")), 2U);
            EXPECT_EQ(rowOf(end.output, discard),
                      "NO RESULT                -  the worker " + one.ending +
                          (one.words.empty() ? "" : ": " + one.words.back()));
            EXPECT_EQ(end.code, 3);
        });
    }
}

TEST(Netcheckctl, GetsItsResultsFromASecondWorker)
{
    ScriptedServer good(Script{});
    const FalseWorker worker("if [ -e mark ]; then exec " + ProcessOptions().program +
                             "; fi\ntouch mark");
    const std::string well = target(good.port());
    const ProcessEnd end = check({"--format", "json", "--worker", worker.path(), well, well});
    EXPECT_THAT(end.errors, HasSubstr("2 checks in progress are sent again to a new worker"));
    ASSERT_EQ(lines(end.output).size(), 2U);
    for (const std::string& line : lines(end.output)) {
        const nlohmann::json object = nlohmann::json::parse(line);
        EXPECT_EQ(object["attempt"], 2);
        EXPECT_EQ(object["result"], "OK");
    }
    EXPECT_EQ(end.code, 0);
}

// A server whose greeting ends the worker. The others take longer than that.
TEST(Netcheckctl, FindsTheCheckThatEndsWorkersAndLosesNoOther)
{
    ScriptedServer evil({step::send("abc hello\r\n"), step::silence()});
    ScriptedServer slow({step::pause(std::chrono::milliseconds(300))});
    const std::string culprit = "smtp://127.0.0.1:" + std::to_string(evil.port());
    const std::string well = target(slow.port());
    const ProcessEnd end = check({well, culprit, well, well, well});
    EXPECT_EQ(rowOf(end.output, culprit), "NO RESULT                -  the worker ended with exit "
                                          "code 1: Caught: Error parsing: \"abc\"");
    EXPECT_THAT(end.output, HasSubstr(" s: 4 OK, 1 NO RESULT\n"));
    EXPECT_EQ(end.code, 3);
}

TEST(Netcheckctl, SendsThePasswordOfTheFileAndShowsNone)
{
    const FalseWorker worker("cat frames; cat > requests", okResult(1) + okResult(2));
    std::ofstream(worker.file("password")) << "pass word\r\nnot this\n";
    const ProcessEnd end =
        check({"--worker", worker.path(), "--password-file", worker.file("password"),
               "ftp://a@127.0.0.1", "imap://u:hush@127.0.0.1"});
    std::ostringstream requests;
    requests << std::ifstream(worker.file("requests")).rdbuf();
    EXPECT_THAT(requests.str(), AllOf(HasSubstr(Encoder().text("pass word").bytes()),
                                      HasSubstr(Encoder().text("hush").bytes())));
    EXPECT_THAT(end.output, AllOf(HasSubstr("\nimap://u:***@127.0.0.1 "), Not(HasSubstr("hush"))));
}

// The first worker dies.
TEST(Netcheckctl, RecordsWhatGoesThroughThePipesOfEachWorker)
{
    using Kind = dump::Entry::Kind;
    ScriptedServer good(Script{});
    const FalseWorker worker("if [ -e mark ]; then exec " + ProcessOptions().program +
                             "; fi\ntouch mark; printf 'half a frame'; exit 3");
    const std::string file = worker.file("recording");
    EXPECT_EQ(check({"--worker", worker.path(), "--record", file, target(good.port())}).code, 0);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms{0600});
    std::ostringstream bytes;
    bytes << std::ifstream(file).rdbuf();
    dump::RecordingReader reader;
    reader.append(bytes.str());
    std::map<std::uint32_t, std::map<Kind, std::string>> joined;
    for (dump::Entry entry; reader.next(&entry);) {
        EXPECT_EQ(joined[entry.worker].count(Kind::ended), 0U);
        joined[entry.worker][entry.kind] += entry.bytes;
    }
    EXPECT_EQ(joined[1].count(Kind::started), 1U);
    EXPECT_EQ(joined[1][Kind::fromWorker], "half a frame");
    EXPECT_EQ(joined[1][Kind::ended], "ended with exit code 3");
    EXPECT_EQ(joined[2][Kind::ended], "ended with exit code 0");
    const Request request{.host = "127.0.0.1", .id = {2}, .port = good.port(), .frequency = 0};
    EXPECT_EQ(joined[2][Kind::toWorker], frameHeader(134, 3, 0, 0) + request.encode().substr(16));
    std::vector<std::string> transcript;
    while (const std::optional<Frame> frame = takeFrame(&joined[2][Kind::fromWorker]))
        transcript.push_back(frame->line);
    EXPECT_THAT(transcript, testing::IsSupersetOf({"0 netcheck is alive", "result 0"}));
}

TEST(Netcheckctl, GoesOnWithoutARecordingThatHasNoRoom)
{
    ScriptedServer good(Script{});
    const ProcessEnd end = check({"--record", "/dev/full", target(good.port())});
    EXPECT_EQ(end.errors,
              "netcheckctl: the recording /dev/full is incomplete: No space left on device\n");
    EXPECT_EQ(end.code, 0);
}

TEST(Netcheckctl, CountsAResultThatAWorkerSendsWithItsLastBreath)
{
    const FalseWorker worker("cat frames; exit 5", okResult(1));
    const ProcessEnd end = check({"--worker", worker.path(), discard});
    EXPECT_EQ(rowOf(end.output, discard), "OK                    3 ms");
    EXPECT_THAT(end.errors, HasSubstr("the worker ended with exit code 5"));
    EXPECT_THAT(end.errors, Not(HasSubstr("sent again")));
    EXPECT_EQ(end.code, 0);
}

TEST(Netcheckctl, GivesUpOnWorkersThatAllDie)
{
    const FalseWorker worker("exit 1");
    const ProcessEnd end =
        check({"--worker", worker.path(), "--repeat", "0", "--interval", "0", discard});
    EXPECT_THAT(end.errors, HasSubstr("netcheckctl: 3 workers have died one after the other "
                                      "without a single result\n"));
    EXPECT_EQ(end.code, 3);
}

TEST(Netcheckctl, SaysWhyThereIsNoWorker)
{
    const ProcessEnd missing = check({"--worker", "/nonexistent", discard});
    EXPECT_THAT(missing.errors, HasSubstr("the worker /nonexistent can't be started: "));
    EXPECT_EQ(missing.code, 3);
    const ProcessEnd plugin = check({"--format", "plugin", "--worker", "/nonexistent", discard});
    EXPECT_THAT(plugin.output,
                MatchesRegex("TCP UNKNOWN - the worker /nonexistent can't be started: .*, "
                             "127.0.0.1:9 NO RESULT .* \\| 'tcp://127.0.0.1:9'=U;;;0\n"));
    EXPECT_EQ(plugin.code, 3);
}

TEST(Netcheckctl, EndsAtAnInterruptWithTheResultsSoFar)
{
    ScriptedServer silent({step::silence()});
    const RefusingPort refused;
    Program program({"check", target(silent.port()), target(refused.port())});
    program.waitForOutput("CONNECT FAILED");
    program.signal(SIGINT);
    const ProcessEnd end = program.waitForEnd();
    EXPECT_THAT(lines(end.output).back(),
                MatchesRegex("interrupted after [0-9.]+ s: 1 of 2 checks done: 1 CONNECT FAILED"));
    EXPECT_EQ(end.errors, "");
    EXPECT_EQ(end.code, 130);
    silent.waitForPeerEnd();  // the worker has gone, too
}

TEST(Netcheckctl, EndsAtAnInterruptAsAPlugin)
{
    ScriptedServer silent({step::silence()});
    Program program({"check", "--format", "plugin", target(silent.port())});
    silent.waitForConnections(1);
    program.signal(SIGTERM);
    const ProcessEnd end = program.waitForEnd();
    EXPECT_THAT(end.output, MatchesRegex("TCP UNKNOWN - interrupted, 127.0.0.1:[0-9]+ NO RESULT "
                                         "\\(unfinished\\) \\| 'tcp:.*'=U;;;0\n"));
    EXPECT_EQ(end.code, 3);
}

TEST(Netcheckctl, RepeatsUntilItsReaderHasGone)
{
    ScriptedServer good(Script{});
    Program program({"check", "--interval", "0.01", target(good.port())});
    program.waitForOutput("\n    3  tcp://");
    program.closeOutput();
    const ProcessEnd end = program.waitForEnd();
    EXPECT_THAT(end.errors, HasSubstr("the results can't be written to standard output"));
    EXPECT_EQ(end.code, 3);
}

TEST(Netcheckctl, RepeatsAsOftenAsToldWithOneWorker)
{
    ScriptedServer good(Script{});
    const ProcessEnd end =
        check({"--repeat", "3", "--interval", ".01", "--verbose", target(good.port())});
    EXPECT_THAT(end.output, HasSubstr("3 checks in "));
    // Each worker says this once.
    EXPECT_EQ(end.errors.find("netcheck is alive"), end.errors.rfind("netcheck is alive"));
    EXPECT_THAT(end.errors, HasSubstr("worker (trace): TCP connection esteblished\n"));
    EXPECT_EQ(end.code, 0);
}

TEST(Netcheckctl, ChecksAThousandTargetsAtOnce)
{
    ScriptedServer good(Script{});
    const RefusingPort refused;
    Arguments arguments = {"--format", "json", "--verbose"};
    for (int i = 0; i < 500; ++i) {
        arguments.push_back(target(good.port()));
        arguments.push_back(target(refused.port()));
    }
    const ProcessEnd end = check(arguments);
    std::map<std::string, int> counts;
    for (const std::string& line : lines(end.output))
        ++counts[nlohmann::json::parse(line)["result"]];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"CONNECT FAILED", 500}, {"OK", 500}}));
    EXPECT_EQ(end.code, 2);
}

TEST(Netcheckctl, ShowsProgressAndColourOnATerminal)
{
    ScriptedServer good(Script{});
    const std::pair<Arguments, const char*> cases[] = {
        {{"TERM=xterm", "NO_COLOR="}, "\x1b[32mOK\x1b[0m"},
        {{"TERM=xterm", "NO_COLOR=1"}, "  OK  "},
        {{"TERM=dumb", "NO_COLOR="}, "  OK  "},
    };
    for (const auto& [environment, row] : cases) {
        ScriptedServer late({step::waitForRelease()});
        Program program({"check", target(good.port()), target(late.port())}, environment);
        program.waitForOutput("1 of 2 done, 1 running, 0 s");
        late.release();
        const ProcessEnd end = program.waitForEnd();
        EXPECT_THAT(end.output, HasSubstr("\r\x1b[Ktcp://"));  // erased before a row
        EXPECT_THAT(end.output, HasSubstr(row));
        EXPECT_EQ(end.code, 0);
    }
}

// "pop3 READ FAILED" of each row of a table.
std::vector<std::string> kindsAndResults(const std::string& output)
{
    std::vector<std::string> all;
    for (const std::string& line : lines(output)) {
        const std::size_t mark = line.find("://");
        if (mark == std::string::npos || line.starts_with(' '))
            continue;
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));
        all.push_back(line.substr(0, mark) + " " + line.substr(name, line.find("  ", name) - name));
    }
    return all;
}

TEST(Netcheckctl, DemoShowsEveryKindOfCheckAndResult)
{
    const ProcessEnd end = Program({"demo"}).waitForEnd();
    EXPECT_THAT(kindsAndResults(end.output),
                testing::UnorderedElementsAre(
                    "tcp OK", "tcp WARNING", "tcp CONNECT FAILED", "tcp CLOSE FAILED", "tcp OK",
                    "tcp TIMEOUT", "dns OK", "dns BAD REPLY", "smtp OK", "smtp ALERT", "ftp OK",
                    "ftp BAD REPLY", "http OK", "http BAD REPLY", "https OK", "https BAD REPLY",
                    "pop3 OK", "pop3 READ FAILED", "pop3s OK", "imap OK", "imaps OK",
                    "imaps WRITE FAILED"));
    EXPECT_EQ(lines(end.output).back(), "22 of 22 as expected");
    EXPECT_EQ(end.errors, "");
    EXPECT_EQ(end.code, 0);
}

TEST(Netcheckctl, DemoTellsWhatItExpectsFromWhatCame)
{
    std::string results;
    for (std::uint32_t id = 1; id <= 22; ++id)
        results += okResult(id);
    const FalseWorker worker("cat frames; cat > /dev/null", results);
    const ProcessEnd end = Program({"demo", "--worker", worker.path()}).waitForEnd();
    EXPECT_THAT(end.output, HasSubstr("expected TIMEOUT, came OK\n"));
    EXPECT_EQ(lines(end.output).back(), "11 of 22 as expected");
    EXPECT_EQ(end.code, 2);
}

// The results are held back, so that the services are at work when the interrupt comes.
TEST(Netcheckctl, DemoEndsAtAnInterrupt)
{
    const FalseWorker worker(ProcessOptions().program + " | { head -c 4000; cat > /dev/null; }");
    Program program({"demo", "--verbose", "--worker", worker.path()});
    program.waitForErrors("TCP connection esteblished");
    program.signal(SIGINT);
    const ProcessEnd end = program.waitForEnd();
    EXPECT_THAT(end.output, HasSubstr("\ninterrupted after "));
    EXPECT_EQ(end.code, 130);
}

// Keeps what it is told.
class KeptReport final : public parent::Report {
public:
    using Report::Report;
    void begin(const std::vector<parent::Check>&, bool) override {}
    void add(const parent::Outcome& outcome) override { outcomes.push_back(outcome); }
    void end(const parent::Summary&) override {}
    std::vector<parent::Outcome> outcomes;
};

// The command line has no patience for this: the check has a time limit of a tenth of a second.
// The worker stops in a frame.
TEST(Run, StopsAWorkerThatDoesNotAnswerAndDoesNotAskAgain)
{
    const FalseWorker worker("cat frames; exec sleep 1000", okResult(1).substr(0, 30));
    std::vector<parent::Check> checks(1);
    checks[0].target = parent::parseTarget(discard);
    checks[0].alertIfAbove = -9900;
    parent::resolve(&checks);
    parent::MainSelector selector;
    std::ostringstream out;
    parent::Console console(out, 0);
    KeptReport report(out, console);
    const parent::RunSettings settings = {.worker = worker.path(), .answerMargin = Time(1, 0)};
    parent::Run run(selector, checks, settings, report, console);
    EXPECT_EQ(run.run().trouble, "");
    EXPECT_FALSE(run.workersEndedWell());
    ASSERT_EQ(report.outcomes.size(), 1U);
    EXPECT_EQ(report.outcomes[0].kind, parent::Outcome::Kind::lost);
    EXPECT_EQ(report.outcomes[0].attempt, 1U);
    EXPECT_EQ(report.outcomes[0].reason, "the worker was stopped: it gave no result when all time "
                                         "limits had been over for 1 s");
}

}  // namespace
