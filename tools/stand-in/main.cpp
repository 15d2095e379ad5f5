// kelvara-stand-in: plays the Kelvara service on 127.0.0.1 for tests, the demo and the
// benchmark. Usage in README.md.
#include "account.h"
#include "faults.h"
#include "generator.h"
#include "http_server.h"
#include "request_log.h"
#include "service.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <set>
#include <sstream>
#include <thread>

using namespace kelvara::standin;
using nlohmann::json;

namespace {

// Command-line settings; port 0 asks bind for any free port.
struct Options {
    int port = 0;
    std::vector<std::string> accountFiles;
    std::vector<std::string> generateRecipes;
    std::string configFile;
    std::string requestLogFile;
    ServerOptions server;
};

// The whole text must be a number of at least 0: "12" passes, while "12x", "-1", "" or
// out-of-int-range text throw with the option's name.
int numberArgument(const std::string& option, const std::string& value)
{
    try {
        std::size_t used = 0;
        int number = std::stoi(value, &used);
        if (used == value.size() && number >= 0) {
            return number;
        }
    } catch (const std::exception&) {
    }
    throw std::runtime_error(option + " needs a number >= 0, not \"" + value + "\"");
}

Options parseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and advances i so the loop does not read it as an option.
        // --account and --generate may repeat and accumulate; for other options the last value
        // wins.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--port") {
            options.port = numberArgument(arg, value());
        } else if (arg == "--account") {
            options.accountFiles.push_back(value());
        } else if (arg == "--generate") {
            options.generateRecipes.push_back(value());
        } else if (arg == "--write-config") {
            options.configFile = value();
        } else if (arg == "--request-log") {
            options.requestLogFile = value();
        } else if (arg == "--delay-ms") {
            options.server.delayMs = numberArgument(arg, value());
        } else if (arg == "--no-header-check") {
            options.server.headerCheck = false;
        } else {
            throw std::runtime_error("unknown option \"" + arg +
                                     "\" (see tools/stand-in/README.md)");
        }
    }
    return options;
}

json readJsonFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the account file " + file);
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        return json::parse(text.str());
    } catch (const json::exception& e) {
        throw std::runtime_error(file + ": " + e.what());
    }
}

void writeConfig(const std::string& file, const Hosts& hosts)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Every host comes from hosts, which already carries the bound port.
    out << "[service]\n"
        << "article_host=" << hosts.www() << "\n"
        << "api_host=" << hosts.api() << "\n"
        << "image_host=" << hosts.image() << "\n"
        << "user_image_prefix=userimage\n"
        << "service_domain=" << hosts.domain() << "\n"
        << "web_address=http://" << hosts.www() << "/\n"
        << "proxy_test_login=" << kProxyTestLogin << "\n"
        << "proxy_test_password=" << kProxyTestPassword << "\n";
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file);
    }
}

// Collects accounts from files, then from recipes, then adds the proxy test account last. Every
// login name and usercode must be unique across all of them. The faults of all files are merged, a
// later file overriding the same key, and installed only after every check has passed.
std::vector<Account> loadAccounts(const Options& options, const Hosts& hosts, Faults& faults)
{
    std::vector<Account> accounts;
    json faultTable = json::object();
    for (const std::string& file : options.accountFiles) {
        json content = readJsonFile(file);
        // Placeholders are resolved before the object check, and "faults" is removed so
        // loadAccount never sees it.
        resolvePlaceholders(content, hosts);
        if (!content.is_object()) {
            throw std::runtime_error(file + ": the account file must hold a JSON object");
        }
        if (content.contains("faults")) {
            faultTable.update(content.at("faults"));
            content.erase("faults");
        }
        try {
            if (content.contains("accounts")) {
                for (const json& account : content.at("accounts")) {
                    accounts.push_back(loadAccount(account, hosts));
                }
            } else {
                accounts.push_back(loadAccount(content, hosts));
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(file + ": " + e.what());
        }
    }
    for (const std::string& recipe : options.generateRecipes) {
        json generated = generateAccount(recipe);
        resolvePlaceholders(generated, hosts);
        accounts.push_back(loadAccount(std::move(generated), hosts));
        // A generated account records its recipe in place of a source file.
        accounts.back().source = nullptr;
        accounts.back().generatorRecipe = recipe;
    }
    accounts.push_back(proxyTestAccount());

    std::set<std::string> names;
    std::set<std::string> codes;
    for (const Account& account : accounts) {
        if (!names.insert(account.login.name).second) {
            throw std::runtime_error("two accounts have the login name " + account.login.name);
        }
        if (!codes.insert(account.login.userCode).second) {
            throw std::runtime_error("two accounts have the usercode " + account.login.userCode);
        }
    }
    faults.set(faultTable);
    malloc_trim(0); // give back what building large generated accounts took
    return accounts;
}

} // namespace

int main(int argc, char** argv)
{
    // Signals are taken by one waiting thread, so connection threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread is created, so every thread inherits the mask and only sigwait
    // below receives these signals.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a socket the client already closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    Faults faults;
    RequestLog log;
    std::unique_ptr<HttpServer> server;
    try {
        Options options = parseArguments(argc, argv);
        server = std::make_unique<HttpServer>(faults, log, options.server);
        Hosts hosts;
        // The port is bound first so that hosts carries it when placeholders are resolved and the
        // config file is written.
        hosts.port = server->bind(options.port);
        server->setService(std::make_unique<Service>(loadAccounts(options, hosts, faults), hosts));
        if (!options.configFile.empty()) {
            writeConfig(options.configFile, hosts);
        }
        if (!options.requestLogFile.empty()) {
            log.openFile(options.requestLogFile);
        }
        // The address is printed only after every setup step has succeeded; any failure before it
        // exits with 2.
        std::cout << "http://127.0.0.1:" << hosts.port << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "kelvara-stand-in: " << e.what() << std::endl;
        return 2;
    }

    std::atomic<bool> signalled = false;
    std::thread signalWaiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        signalled = true;
        // After a signal, stop wakes held connections and makes run return.
        server->stop();
    });
    bool listened = server->run();
    if (!signalled) {
        // Listening ended for another reason: wake the waiter.
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
    }
    signalWaiter.join();
    // Exit code 2 means setup or listening failed; 0 follows a stop by signal.
    if (!listened) {
        std::cerr << "kelvara-stand-in: listening failed" << std::endl;
        return 2;
    }
    return 0;
}
