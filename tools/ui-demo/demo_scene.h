#pragma once

#include <memory>

class Node;

// A screen that shows what the toolkit can do, standing in for the game's main scene.
std::unique_ptr<Node> make_demo_scene();
