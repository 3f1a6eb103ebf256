// examples/copier/copier.cpp - a copier is a scanner and a printer, and one device: a diamond.
#include <cstdio>

// The one device: its serial number is the copier's, however it is reached.
class Device {
public:
    virtual void powerOn() { std::printf("device %d on\n", serial); }
    virtual ~Device() = default;

protected:
    int serial = 7;
};

class Scanner : public virtual Device {
public:
    virtual void scan() { std::printf("scanning at %d dpi\n", dpi); }

protected:
    int dpi = 300;
};

class Printer : public virtual Device {
public:
    virtual void print() { std::printf("printing %d pages\n", pages); }

protected:
    int pages = 2;
};

// Scanner and Printer share one Device part: the virtual base is placed once.
class Copier : public Scanner, public Printer {
public:
    void powerOn() override { std::printf("copier %d on\n", serial); }
    void print() override {
        pages = 1;
        std::printf("copying %d page at %d dpi\n", pages, dpi);
    }
};

int main() {
    // A scanner alone holds its Device part elsewhere than a copier's Scanner part does.
    Scanner* alone = new Scanner;
    alone->scan();
    delete alone;

    Copier* copier = new Copier;
    Device* device = copier;
    Scanner* scanner = copier;
    Printer* printer = copier;
    device->powerOn();
    scanner->scan();
    printer->print();
    delete device;
    return 0;
}
