#include <cstdio>

int main()
{
    std::puts("Mirvale");
    return 0;
}
