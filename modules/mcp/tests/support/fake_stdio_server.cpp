// Placeholder; replaced by the scripted stdio MCP server.
int main() { return 0; }
