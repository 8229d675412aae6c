#include <cstdio>
int main() { std::puts("ostrevane_app"); return 0; }
