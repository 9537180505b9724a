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
  depends_on "curl"

  def install
    # curl is keg-only: point the compiler at its headers. At run time the
    # binary opens libcurl.4.dylib by name with dlopen.
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja",
           "-DVOREL_BUILD_TESTS=OFF",
           "-DCMAKE_CXX_FLAGS=-I#{Formula["curl"].opt_include}",
           "-DVOREL_BASH_COMPLETION_DIR=#{bash_completion}",
           "-DVOREL_ZSH_COMPLETION_DIR=#{zsh_completion}",
           "-DVOREL_FISH_COMPLETION_DIR=#{fish_completion}",
           *std_cmake_args
    system "cmake", "--build", "build"
    # The binary, man1/vorel-mcp.1, the three completions, LICENSE and README.
    system "cmake", "--install", "build"
  end

  test do
    assert_match "mcp — MCP client", shell_output("#{bin}/vorel-mcp --describe")
    ENV["VOREL_MCP_SERVERS"] = testpath/"mcp-servers.json"
    assert_equal "{\"servers\":[]}\n", shell_output("#{bin}/vorel-mcp list --json")
    shell_output("#{bin}/vorel-mcp", 2)
  end
end
