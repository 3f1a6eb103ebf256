// examples/smartphone/smartphone.cpp - a learner's exercise: one object with three bases, each
// reached through a pointer of its own type.
#include <cstdio>

// A phone calls and keeps its number.
class Phone {
public:
    virtual void call(int number) {
        lastNumber = number;
        std::printf("calling %d\n", lastNumber);
    }
    virtual const char* ringtone() const { return "ring"; }

protected:
    int lastNumber = 0;
};

// A camera takes pictures and counts them.
class Camera {
public:
    virtual void shoot() {
        ++pictures;
        std::printf("picture %d taken\n", pictures);
    }
    virtual int megapixels() const = 0;

protected:
    int pictures = 0;
};

// A player plays tracks at a volume.
class Player {
public:
    virtual void play(int track) { std::printf("playing track %d at volume %d\n", track, volume); }
    virtual void louder() { volume += 10; }

protected:
    int volume = 50;
};

// A smartphone is all three: three bases, three table pointers, one object.
class Smartphone final : public Phone, public Camera, public Player {
public:
    const char* ringtone() const override { return "marimba"; }
    int megapixels() const override { return 12; }
    void shoot() override {
        Camera::shoot();
        std::printf("saved at %d megapixels\n", megapixels());
    }
    void louder() override {
        Player::louder();
        std::printf("volume now %d\n", volume);
    }

private:
    double battery = 0.8;
};

// An older phone, which is only a phone.
class Landline final : public Phone {
public:
    const char* ringtone() const override { return "bell"; }
};

// The distance from the start of an object to one of its parts, in bytes.
int offsetOf(const void* whole, const void* part) {
    return static_cast<int>(static_cast<const char*>(part) - static_cast<const char*>(whole));
}

int main() {
    Smartphone* smartphone = new Smartphone;
    Landline* landline = new Landline;
    // Each base pointer reaches its own part of the one object.
    Phone* phone = smartphone;
    Camera* camera = smartphone;
    Player* player = smartphone;
    std::printf("parts at + %d, + %d and + %d\n", offsetOf(smartphone, phone),
                offsetOf(smartphone, camera), offsetOf(smartphone, player));

    phone->call(5551234);
    std::printf("ringtone: %s\n", phone->ringtone());
    camera->shoot();
    std::printf("camera has %d megapixels\n", camera->megapixels());
    player->play(3);
    player->louder();

    Phone* old = landline;
    old->call(5550000);
    std::printf("ringtone: %s\n", old->ringtone());

    delete landline;
    delete smartphone;
    return 0;
}
