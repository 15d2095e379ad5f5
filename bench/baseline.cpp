// The floor for any sequential downloader: fetches the URLs of a list one after the other
// on one reused libcurl handle (keep-alive), with the program's headers, and writes each
// body to a file of its own. List lines: URL, a tab, the output file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <curl/curl.h>

namespace {

std::size_t toFile(char* data, std::size_t size, std::size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: bench-baseline LIST ARTICLE_HOST USER_ID\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& h :
         {std::string("Referer: http://") + argv[2] + "/vemrosa/",
          std::string("User-Agent: Kelvararidoduzazor9 vemrosa/") + argv[3],
          std::string("Accept: text/html, */*"), std::string("Content-Type: text/html")})
        headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &toFile);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    int failed = 0;
    long requests = 0;
    std::string line;
    while (std::getline(list, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string url = line.substr(0, tab);
        std::FILE* out = std::fopen(line.substr(tab + 1).c_str(), "wb");
        if (!out) {
            ++failed;
            continue;
        }
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
        if (curl_easy_perform(easy) != CURLE_OK)
            ++failed;
        std::fclose(out);
        ++requests;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    std::cout << requests << " requests, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
