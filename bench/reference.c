/* bench/reference.c - what a user would compare the program with: the same nine lines from
 * the same puts and printf calls, and three heap blocks of the same sizes, in plain C. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    /* An Animal and a Cat are two pointers wide; a Dog adds an Interf part of the same size. */
    const size_t animal = 2 * sizeof(void*);
    char* first = malloc(animal);
    char* dog = malloc(2 * animal);
    char* cat = malloc(animal);
    if (first == NULL || dog == NULL || cat == NULL) {
        fputs("reference: out of memory\n", stderr);
        return 1;
    }
    puts("alien evil spider cyborg");
    puts("rata rata xsy xsy");
    puts("dog");
    puts("hau hau");
    puts("cat");
    puts("miau nyau");
    puts("I am TestInterf()");
    printf("%p %p\n", (void*)(dog + animal), (void*)dog);
    puts("I am Dog()");
    free(first);
    free(dog);
    free(cat);
    return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
}
