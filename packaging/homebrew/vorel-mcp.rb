# Homebrew formula for vorel-mcp on macOS. It builds from the source archive
# that scripts/release.sh makes (dist/vorel-mcp-VERSION-src.tar.gz); release.sh
# also writes this formula into dist/ with that archive's url and sha256
# filled in (RELEASE_BASE_URL names where the archive is published). The url
# and sha256 below are placeholders until then. Checked here with `ruby -c`
# only: Homebrew does not run on the project's Linux machines.
class VorelMcp < Formula
  desc "Command-line client for the Model Context Protocol (MCP)"
  homepage "https://modelcontextprotocol.io"
  url "https://downloads.example.invalid/vorel-mcp/vorel-mcp-0.1.2-src.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "MIT"

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  # Header-only: needed to build, not to run.
  depends_on "cli11" => :build
  depends_on "nlohmann-json" => :build
  depends_on "tomlplusplus" => :build
  # The system's libcurl: always there, in the shared cache, so loading it
  # costs little. The binary opens it at run time by the absolute path below
  # only (never by a bare name, which macOS also looks up in the working
  # directory); the headers are the SDK's.
  uses_from_macos "curl"

  # C++23 with <expected>: Xcode 15 (Apple clang 1500) or later.
  fails_with :clang do
    build 1499
    cause "needs C++23 <expected> (Xcode 15 or later)"
  end
  fails_with :gcc do
    version "11"
    cause "needs C++23 <expected> (GCC 12 or later)"
  end

  def install
    args = %W[
      -DVOREL_BUILD_TESTS=OFF
      -DVOREL_BASH_COMPLETION_DIR=#{bash_completion}
      -DVOREL_ZSH_COMPLETION_DIR=#{zsh_completion}
      -DVOREL_FISH_COMPLETION_DIR=#{fish_completion}
    ]
    args << "-DVOREL_CURL_LIBRARY=/usr/lib/libcurl.4.dylib" if OS.mac?
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", *args, *std_cmake_args
    system "cmake", "--build", "build"
    # The binary, man1/vorel-mcp.1, the three completions, LICENSE and README.
    system "cmake", "--install", "build"
  end

  test do
    assert_match "mcp — MCP client", shell_output("#{bin}/vorel-mcp --describe")
    (testpath/"mcp-servers.json").write "{\"servers\":{}}\n"
    ENV["VOREL_MCP_SERVERS"] = (testpath/"mcp-servers.json").to_s
    assert_equal "{\"servers\":[]}\n", shell_output("#{bin}/vorel-mcp list --json")
    # No command: the usage text on standard error, status 2.
    assert_match "usage: vorel-mcp list | tools <server> | call <server> <tool> [json-args]",
                 shell_output("#{bin}/vorel-mcp 2>&1", 2)
  end
end
