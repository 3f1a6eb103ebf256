// examples/shapes/shapes.cpp - shapes in a namespace, drawn through an abstract base.
#include <cstdio>

namespace geo {

// Every shape has an area and a name; a Shape itself is no shape at all.
class Shape {
public:
    virtual double area() const = 0;
    virtual const char* name() const { return "shape"; }
    virtual ~Shape() = default;

protected:
    int sides = 0;
};

class Circle : public Shape {
public:
    explicit Circle(double r) : radius(r) {}
    double area() const override { return 3.14159 * radius * radius; }
    const char* name() const override { return "circle"; }

private:
    double radius;
};

class Square : public Shape {
public:
    explicit Square(double s) : side(s) { sides = 4; }
    double area() const override { return side * side; }

private:
    double side;
};

}  // namespace geo

int main() {
    geo::Shape* shapes[] = {new geo::Circle(1.0), new geo::Square(2.0)};
    for (geo::Shape* shape : shapes) {
        std::printf("%s: %.2f\n", shape->name(), shape->area());
    }
    for (geo::Shape* shape : shapes) {
        delete shape;
    }
    return 0;
}
